// The model side of a board: the model interfaces (64 and 67 with their variant, the others
// plain), the IO interface (54) and its line objects (69), the configuration code (80), the
// driver query (125) and the named features (103, 113). Every line call and every code is logged
// with its arguments, so tests read what reached the driver.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <string>

#include "drivers/sim/sim.h"

namespace tqxsim {
namespace {

// A face of the board that also knows its model part.
class Model;
// Callers hold a pointer to iface only, and Model::of casts it back to the whole ModelFace, so
// iface has to stay the first member. owner is the board, not the Model: the model interfaces are
// shared through the board object.
template <class I>
struct ModelFace {
    I iface;
    Object* owner;
    Model* model;
};

// --- Lines ---------------------------------------------------------------------------------------

class Line : public Object {
  public:
    // Kind 0 is an output and any other value an input; the IO interface lets only 0 and 1
    // through. The configuration is copied, so a level set later changes this object alone.
    Line(uint32_t kind, uint32_t number, const LineConfig& config, long long period)
        : Object(kind == 0 ? "output" : "input"),
          kind_(kind ? "in" : "out"),
          number_(number),
          config_(config),
          period_(period) {}
    // Destroying a std::thread that is still joinable ends the process, so a line destroyed while
    // attached has to join its signaller here. The thread also uses lock_, wake_ and stop_, which
    // are destroyed after this body.
    ~Line() override { stopSignalling(); }
    qcIUnknown* first() { return handOut(unknown_); }

    // Every call is logged with its arguments.
    template <class... A>
    void note(const char* format, A... args) {
        // snprintf keeps at most 127 characters and the terminator, so a longer note is cut in the
        // log and does not overrun the array.
        char text[128];
        std::snprintf(text, sizeof text, format, args...);
        sim().log("line %s %u %s", kind_, number_, text);
    }

  protected:
    qcIUnknown* query(int32_t id) override {
        if (id == qeIIdUnknown) return share(unknown_);
        // A line configured without 69 can still be created and handed out, but its holder cannot
        // get from the plain interface to the line calls.
        if (id == qeIIdIOLine && config_.has69) return share(line_);
        return nullptr;
    }

  private:
    // Starts a thread that releases the semaphore once per period_ microseconds until
    // stopSignalling. The thread keeps using the handle until it is joined, so the handle has to
    // stay open that long.
    void startSignalling(q_DriverHandle handle) {
        // A second attach replaces the first signaller, because assigning to a joinable
        // std::thread would end the process. This comes before lock_ is taken, since
        // stopSignalling locks the same non-recursive mutex.
        stopSignalling();
        std::lock_guard<std::mutex> guard(lock_);
        // The stop just above left the flag set; without this reset the new thread would leave its
        // loop at the first check and release nothing.
        stop_ = false;
        signaller_ = std::thread([this, handle] {
            std::unique_lock<std::mutex> lock(lock_);
            // wait_for returns the predicate's value: false when the period ran out, which leads
            // to one release, and true once stop_ is set, which ends the loop. A spurious wake-up
            // only tests stop_ again. With a period of 1000 the first release comes about a
            // millisecond after the attach, not at once.
            while (!wake_.wait_for(lock, std::chrono::microseconds(period_), [&] { return stop_; }))
                qf_driverReleaseSemaphore(handle, 1, NULL);
        });
    }
    // Joined before the detaching call returns: the library may close the handle right after.
    void stopSignalling() {
        {
            // Setting the flag under the lock keeps the thread from missing it between its test
            // and its sleep. The block ends before the join because the thread needs lock_ to wake
            // and see the flag; joining with it held would deadlock.
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        // With no thread started, or one already joined, there is nothing to wait for. That lets
        // the first attach, a repeated detach and the destructor all call this function.
        if (signaller_.joinable()) signaller_.join();
    }

    static const qcIUnknown_Table kUnknown;
    static const qcIIOLine_Table kLine;

    const char* kind_;
    uint32_t number_;
    LineConfig config_;
    long long period_;
    // Starts at 0 and holds the last value of operation 4, while the level starts from the
    // configuration.
    uint32_t flag_ = 0;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread signaller_;
    Face<qcIUnknown> unknown_ = face<qcIUnknown>(&kUnknown, this);
    Face<qcIIOLine> line_ = face<qcIIOLine>(&kLine, this);
};

// Supplies interface number 69, so a table entry gives only its operation number. The numbers run
// from 3 to 13 in table order, so an entry and its number belong together.
template <class Body>
int32_t lineRun(qcIIOLine* self, int32_t op, Body&& body) {
    return Object::run<Line>(self, 69, op, body);
}

const qcIUnknown_Table Line::kUnknown = {qmSimCommonSlots(qcIUnknown)};

const qcIIOLine_Table Line::kLine = {qmSimCommonSlots(qcIIOLine),
                                     [](qcIIOLine* self, uint32_t* value) {
                                         return lineRun(self, 3, [&](Line& l) {
                                             // Null is refused before the note, so a failed read
                                             // leaves no line in the log. The other reads of this
                                             // table keep the same order.
                                             if (!value) return kFailed;
                                             *value = l.config_.value;
                                             l.note("value -> %u", *value);
                                             return 0;
                                         });
                                     },
                                     [](qcIIOLine* self, uint8_t flag) {
                                         return lineRun(self, 4, [&](Line& l) {
                                             l.flag_ = flag;
                                             l.note("setFlag %u", flag);
                                             return 0;
                                         });
                                     },
                                     [](qcIIOLine* self, uint32_t* enabled) {
                                         return lineRun(self, 5, [&](Line& l) {
                                             if (!enabled) return kFailed;
                                             *enabled = l.config_.enabled;
                                             l.note("enabled -> %u", *enabled);
                                             return 0;
                                         });
                                     },
                                     [](qcIIOLine* self, uint32_t* flag) {
                                         return lineRun(self, 6, [&](Line& l) {
                                             if (!flag) return kFailed;
                                             *flag = l.flag_;
                                             l.note("flag -> %u", *flag);
                                             return 0;
                                         });
                                     },
                                     [](qcIIOLine* self, uint32_t* level) {
                                         return lineRun(self, 7, [&](Line& l) {
                                             if (!level) return kFailed;
                                             *level = l.config_.level;
                                             l.note("level -> %u", *level);
                                             return 0;
                                         });
                                     },
                                     [](qcIIOLine* self, uint8_t level) {
                                         return lineRun(self, 8, [&](Line& l) {
                                             // Written to the line's own copy of the
                                             // configuration, where operation 7 reads it back:
                                             // after a level of 1, the next read logs "level ->
                                             // 1".
                                             l.config_.level = level;
                                             l.note("setLevel %u", level);
                                             return 0;
                                         });
                                     },
                                     [](qcIIOLine* self, uint8_t a, uint8_t value, uint8_t c) {
                                         return lineRun(self, 9, [&](Line& l) {
                                             // Only the log shows a command; the flag and the
                                             // level that the reads return stay as they were.
                                             l.note("command %u %u %u", a, value, c);
                                             return 0;
                                         });
                                     },
                                     [](qcIIOLine* self, uint32_t mode, uint32_t* flag) {
                                         return lineRun(self, 10, [&](Line& l) {
                                             // With a valid pointer the flag is 1 for whatever
                                             // mode is passed. The mode is logged but not kept, so
                                             // ending a mode does not depend on its having been
                                             // started.
                                             if (!flag) return kFailed;
                                             *flag = 1;
                                             l.note("startMode %u", mode);
                                             return 0;
                                         });
                                     },
                                     [](qcIIOLine* self, uint32_t mode) {
                                         return lineRun(self, 11, [&](Line& l) {
                                             l.note("endMode %u", mode);
                                             return 0;
                                         });
                                     },
                                     [](qcIIOLine* self, q_DriverHandle semaphore, uint32_t mode) {
                                         return lineRun(self, 12, [&](Line& l) {
                                             // Refused before startSignalling runs, so a signaller
                                             // from an earlier attach carries on undisturbed.
                                             if (!semaphore) return kFailed;
                                             // Logged before the thread starts, so the attach
                                             // stands in the log ahead of whatever its first
                                             // release sets off.
                                             l.note("attach %u", mode);
                                             l.startSignalling(semaphore);
                                             return 0;
                                         });
                                     },
                                     [](qcIIOLine* self, q_DriverHandle, uint32_t mode) {
                                         return lineRun(self, 13, [&](Line& l) {
                                             // The handle argument is not compared with the
                                             // attached one: a line has at most one signaller, and
                                             // this stops it. The note follows the join, so that
                                             // signaller makes no release after "detach" is
                                             // logged.
                                             l.stopSignalling();
                                             l.note("detach %u", mode);
                                             return 0;
                                         });
                                     }};

// --- The model part of a board -------------------------------------------------------------------

// Ids that are only asked for, kept and released.
constexpr std::array<int32_t, 16> kPlainIds = {53, 63, 68, 70,  105, 42,  97,  106,
                                               74, 87, 90, 104, 107, 117, 123, 126};

// The faces are members and are handed out through the board, so asking twice for an id gives the
// same interface pointer; only line objects are made per call. Each face stores the address of
// this Model, which therefore has to stay where it was built.
class Model : public BoardModel {
  public:
    Model(Object& board, const BoardModelConfig& config) : board_(board), config_(config) {
        // Entry i of plain_ stands for entry i of kPlainIds, and query relies on the equal
        // positions. The entries share one table with just the common slots, as these interfaces
        // have no calls of their own here.
        for (std::size_t i = 0; i < kPlainIds.size(); ++i) plain_[i] = {{&kPlain}, &board, this};
    }

    qcIUnknown* query(int32_t id) override {
        // The configuration plays no part in this choice: both model interfaces and the others are
        // answered for whatever board was configured, and nullptr means that the id is in neither
        // the switch nor kPlainIds.
        switch (id) {
            case qeIIdModelEgret:
                return board_.shareFace(&egret_.iface);
            case qeIIdModelFinchLark:
                return board_.shareFace(&finchLark_.iface);
            case qeIIdParallelIO:
                return board_.shareFace(&io_.iface);
            case qeIIdIOConfigCode:
                return board_.shareFace(&code_.iface);
            case qeIIdDriverQuery:
                return board_.shareFace(&query_.iface);
            case qeIIdNamedFeatures:
                return board_.shareFace(&named_.iface);
            case qeIIdFrameGrabberFeatures:
                return board_.shareFace(&fgFeatures_.iface);
            default:
                break;
        }
        const auto plain = std::find(kPlainIds.begin(), kPlainIds.end(), id);
        if (plain == kPlainIds.end()) return nullptr;
        // The position in the id list picks the face: 68 stands at position 2 and gets plain_[2].
        // Separate faces give each plain id a pointer of its own, although they behave alike.
        return board_.shareFace(&plain_[static_cast<std::size_t>(plain - kPlainIds.begin())].iface);
    }

    template <class I>
    static Model& of(I* self) {
        // Valid only for a self that is the iface of a ModelFace with the same I, as the members
        // below are. A pointer to a Line's face must not come here, since no model pointer is
        // stored there.
        return *reinterpret_cast<ModelFace<I>*>(self)->model;
    }

    // The feature's settings (a new, empty one for an unknown name).
    FeatureConfig& feature(const char* name) {
        // Looking up a missing name inserts it, so even a read can change the container and needs
        // the lock. A null name is treated as the empty one.
        std::lock_guard<std::mutex> guard(lock_);
        return config_.features[name ? name : ""];
    }

    static const qcIUnknown_Table kPlain;
    static const qcIModelVariant_Table kVariant;
    static const qcIParallelIO_Table kIO;
    static const qcIIOConfigCode_Table kCode;
    static const qcIDriverQuery_Table kQuery;
    static const qcINamedFeatures_Table kNamed;
    static const qcIFrameGrabberFeatures_Table kFgFeatures;

    Object& board_;
    BoardModelConfig config_;
    // Taken for looking up a feature and for setting its value. The rest of config_ is not changed
    // after construction.
    std::mutex lock_;
    // Members are initialised in declaration order and these initialisers take the address behind
    // board_, so board_ has to stay declared above the faces.
    ModelFace<qcIModelVariant> egret_{{&kVariant}, &board_, this};
    ModelFace<qcIModelVariant> finchLark_{{&kVariant}, &board_, this};
    ModelFace<qcIParallelIO> io_{{&kIO}, &board_, this};
    ModelFace<qcIIOConfigCode> code_{{&kCode}, &board_, this};
    ModelFace<qcIDriverQuery> query_{{&kQuery}, &board_, this};
    ModelFace<qcINamedFeatures> named_{{&kNamed}, &board_, this};
    ModelFace<qcIFrameGrabberFeatures> fgFeatures_{{&kFgFeatures}, &board_, this};
    std::array<ModelFace<qcIUnknown>, kPlainIds.size()> plain_;
};

template <class I, class Body>
int32_t modelRun(I* self, int32_t iid, int32_t op, Body&& body) {
    // The owner is taken as a plain Object because the body does not need it; the Model comes from
    // the face that was called.
    return Object::run<Object>(self, iid, op, [&](Object&) { return body(Model::of(self)); });
}

const qcIUnknown_Table Model::kPlain = {qmSimCommonSlots(qcIUnknown)};

const qcIModelVariant_Table Model::kVariant = {
    qmSimCommonSlots(qcIModelVariant), [](qcIModelVariant* self, uint32_t* value) {
        // Both model interfaces use this one table, so the address of self tells them apart: the
        // egret_ face is 64 and the other one 67. The variant returned is the same for both.
        return modelRun(self, self == &Model::of(self).egret_.iface ? 64 : 67, 3, [&](Model& m) {
            if (!value) return kFailed;
            *value = m.config_.variant;
            return 0;
        });
    }};

const qcIParallelIO_Table Model::kIO = {
    qmSimCommonSlots(qcIParallelIO),
    [](qcIParallelIO* self, uint32_t* inputs, uint32_t* outputs) {
        return modelRun(self, 54, 3, [&](Model& m) {
            // Both pointers are tested before either is written, so a refused call leaves the
            // caller's values as they were.
            if (!inputs || !outputs) return kFailed;
            *inputs = m.config_.inputs;
            *outputs = m.config_.outputs;
            return 0;
        });
    },
    [](qcIParallelIO* self, qcIUnknown** line, uint32_t kind, uint32_t number) {
        return modelRun(self, 54, 4, [&](Model& m) {
            // Kind 0 picks the outputs and 1 the inputs; 2 and above fail without a log entry.
            if (!line || kind > 1) return kFailed;
            const auto& lines = kind == 0 ? m.config_.outputLines : m.config_.inputLines;
            const auto found = lines.find(number);
            // A number without a configuration gets default settings and the call still succeeds.
            // The number is not compared with the counts that operation 3 reports.
            const LineConfig config = found == lines.end() ? LineConfig() : found->second;
            // Each successful call makes a new Line, even for a number asked for before, so a flag
            // or level set on an earlier object does not show on the next one.
            sim().log("io line %u %u", kind, number);
            *line = (new Line(kind, number, config, m.config_.signalPeriod))->first();
            return 0;
        });
    }};

const qcIIOConfigCode_Table Model::kCode = {
    qmSimCommonSlots(qcIIOConfigCode), [](qcIIOConfigCode* self, uint32_t code) {
        return modelRun(self, 80, 3, [&](Model& m) {
            // Refusal is decided before logging, so a refused code still reaches the log. With 12
            // in the refused set, the entry reads "ioconfig 12 refused" and the caller gets
            // kFailed.
            const bool refused = m.config_.refusedCodes.count(code) != 0;
            sim().log("ioconfig %u%s", code, refused ? " refused" : "");
            return refused ? kFailed : 0;
        });
    }};

const qcIDriverQuery_Table Model::kQuery = {
    qmSimCommonSlots(qcIDriverQuery), [](qcIDriverQuery* self, int32_t* result, int16_t flag) {
        return modelRun(self, 125, 3, [&](Model& m) {
            // The flag is signed and is added to the configured number, so the result shows which
            // flag arrived: a configured 100 gives 101 for flag 1 and 99 for flag -1.
            if (!result) return kFailed;
            *result = m.config_.query + flag;
            return 0;
        });
    }};

// The name as it arrived, bounded: a caller's missing terminator must not run away.
std::string nameOf(const char* name) {
    // A null name becomes an empty text, so callers can use the result without a test. Names are
    // cut at 4096 bytes, so two that differ only beyond that reach the same feature.
    return name ? std::string(name, strnlen(name, 4096)) : std::string();
}

const qcINamedFeatures_Table Model::kNamed = {
    qmSimCommonSlots(qcINamedFeatures),
    [](qcINamedFeatures* self, const char* name) {
        return modelRun(self, 103, 3, [&](Model&) {
            // Executing succeeds for unknown names too and, unlike reading a value, adds no entry
            // to the features.
            sim().log("feature execute %s", nameOf(name).c_str());
            return 0;
        });
    },
    [](qcINamedFeatures* self, const char* name, uint32_t* size, char* buffer) {
        return modelRun(self, 103, 4, [&](Model& m) {
            if (!size || !buffer) return kFailed;
            const std::string n = nameOf(name);
            // Logged before the size is overwritten, so the entry shows what the caller offered.
            sim().log("feature value %s size=%u", n.c_str(), *size);
            const std::string value = m.feature(n.c_str()).value;
            const std::string hostile = sim().config()->hostileMode(103, 4);
            // The caller's size counts only up to the fixed limit; a larger claim does not make
            // the writes below go further.
            const uint32_t room = std::min<uint32_t>(*size, qeDriverFeatureTextBytes);
            // Fills the whole room with the value repeated and no terminator, and leaves the
            // caller's size alone: "ab" in a room of 5 gives "ababa". An empty value is replaced
            // by 'x', which also avoids a modulo by zero.
            if (hostile == "unterminated") {
                for (uint32_t i = 0; i < room; ++i)
                    buffer[i] = value.empty() ? 'x' : value[i % value.size()];
                return 0;
            }
            // One byte is kept for the terminator: "hello" in a room of 4 gives "hel" and a
            // reported size of 4. The test for room 0 keeps the unsigned subtraction from wrapping
            // around.
            const std::size_t count = std::min<std::size_t>(value.size(), room ? room - 1 : 0);
            // With no room the buffer is not touched, though a size is still reported. The "huge"
            // mode writes the same text as usual and falsifies only that size.
            if (room) {
                std::memcpy(buffer, value.data(), count);
                buffer[count] = '\0';
            }
            *size = hostile == "huge" ? 0xFFFFFFFFu : static_cast<uint32_t>(count + 1);
            return 0;
        });
    },
    [](qcINamedFeatures* self, const char* name, const char* value) {
        return modelRun(self, 103, 5, [&](Model& m) {
            const std::string n = nameOf(name), v = nameOf(value);
            sim().log("feature set %s = %s", n.c_str(), v.c_str());
            // The entry is reached directly and not through feature(), which would lock the same
            // mutex again and deadlock. A new name is added, and a null value is stored as an
            // empty text.
            std::lock_guard<std::mutex> guard(m.lock_);
            m.config_.features[n].value = v;
            return 0;
        });
    }};

// A text of 113 into the caller's 256 units, as the operation's hostile mode says.
int32_t featureText(int32_t op, const std::vector<std::u16string>& list, uint32_t index,
                    char16_t* buffer) {
    if (!buffer) return kFailed;
    const std::string hostile = sim().config()->hostileMode(113, op);
    std::u16string text;
    // Configured entries come first even in the endless mode. With two of them, index 2 gives
    // "entry 2" in that mode and kFailed otherwise, which is how a caller finds the end of the
    // list.
    if (index < list.size()) {
        text = list[index];
    } else if (hostile == "endless") {
        // The made-up text is plain ASCII, so widening each char by a cast gives the right UTF-16
        // unit.
        for (char c : "entry " + std::to_string(index)) text += static_cast<char16_t>(c);
    } else {
        return kFailed;  // past the end
    }
    // These operations have no size argument, so the capacity is assumed: the caller's buffer has
    // to hold this many units. The count is local and does not reach the caller.
    uint32_t count = qeDriverFixedTextUnits;
    // The endless mode has done its work in choosing the text, so it is not passed on; other modes
    // go through to the writing.
    writeFixedText(text, &count, buffer, hostile == "endless" ? std::string() : hostile);
    return 0;
}

const qcIFrameGrabberFeatures_Table Model::kFgFeatures = {
    qmSimCommonSlots(qcIFrameGrabberFeatures),
    [](qcIFrameGrabberFeatures* self, const char* name, uint32_t index, char16_t* buffer) {
        return modelRun(self, 113, 3, [&](Model& m) {
            // Logged before featureText tests the buffer and the index, so failed calls appear as
            // well. The three text operations differ in their list and in the number that selects
            // the hostile mode: 3 reads entries, 5 entries2 and 6 texts.
            sim().log("feature entry %s %u", nameOf(name).c_str(), index);
            return featureText(3, m.feature(nameOf(name).c_str()).entries, index, buffer);
        });
    },
    [](qcIFrameGrabberFeatures* self, const char* name, int32_t* type) {
        return modelRun(self, 113, 4, [&](Model& m) {
            // Unlike the text operations, this one refuses null before logging, so such a call
            // leaves no entry.
            if (!type) return kFailed;
            sim().log("feature type %s", nameOf(name).c_str());
            *type = m.feature(nameOf(name).c_str()).type;
            return 0;
        });
    },
    [](qcIFrameGrabberFeatures* self, const char* name, uint32_t index, char16_t* buffer) {
        return modelRun(self, 113, 5, [&](Model& m) {
            sim().log("feature entry2 %s %u", nameOf(name).c_str(), index);
            return featureText(5, m.feature(nameOf(name).c_str()).entries2, index, buffer);
        });
    },
    [](qcIFrameGrabberFeatures* self, const char* name, uint32_t index, char16_t* buffer) {
        return modelRun(self, 113, 6, [&](Model& m) {
            sim().log("feature text %s %u", nameOf(name).c_str(), index);
            return featureText(6, m.feature(nameOf(name).c_str()).texts, index, buffer);
        });
    }};

}  // namespace

std::unique_ptr<BoardModel> makeBoardModel(Object& board, const BoardModelConfig& config) {
    // The configuration is copied, so later changes to the caller's one are not seen. The board is
    // kept by reference and has to outlive the model.
    return std::make_unique<Model>(board, config);
}

}  // namespace tqxsim
