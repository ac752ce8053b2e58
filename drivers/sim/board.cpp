// A board: its board interface, the frame grabber (23) with its per-mode formats (49) and driver
// value (66), and the second frame-grabber interface (116). Both creation operations make a
// driver FIFO (fifo.cpp).
#include <algorithm>
#include <string>

#include "drivers/sim/sim.h"

namespace tqxsim {
namespace {

// A null pointer gives an empty name, and an overlong run is cut: of 5000 units without a
// terminator the first 4096 are kept.
std::u16string textOf(const char16_t* units) {
    std::u16string text;
    // Format names are short; a bound keeps a caller's missing terminator from running away.
    for (std::size_t i = 0; units && units[i] && i < 4096; ++i) text += units[i];
    return text;
}

class Board : public Object {
  public:
    // Members are built in the order they are declared, and model_ is declared last.
    // makeBoardModel therefore gets a board whose settings and faces are ready, and it reads the
    // model from the member config_, since the parameter has been moved from by then.
    Board(uint32_t index, BoardConfig config, std::shared_ptr<const Config> module)
        : Object(("board" + std::to_string(index)).c_str()),
          index_(index),
          config_(std::move(config)),
          module_(std::move(module)),
          model_(makeBoardModel(*this, config_.model)) {}
    qcIUnknown* first() { return handOut(board_); }

  protected:
    // The plain interface is answered before the settings are looked at, so they cannot switch it
    // off. Any other id must be in config_.interfaces, even one that only the board model handles;
    // otherwise the answer is null.
    qcIUnknown* query(int32_t id) override {
        if (id == qeIIdUnknown) return share(board_);
        if (!config_.interfaces.count(id)) return nullptr;
        switch (id) {
            case qeIIdFrameGrabber:
                return share(frameGrabber_);
            case qeIIdFrameGrabberModes:
                return share(modes_);
            case qeIIdDriverValue:
                return share(value_);
            case qeIIdFrameGrabber2:
                return share(second_);
            case qeIIdDcamCamera:
                return share(dcam_);
            case qeIIdDcamCamera101:
                return share(identifier_);
            default:
                // An id that the settings list but that has no face in this class is left to the
                // model, whose answer is passed on unchanged.
                return model_->query(id);
        }
    }

  private:
    // Compares the whole name exactly against the formats of the module, not against what this
    // board accepts.
    bool knows(const std::u16string& format) const {
        return std::any_of(module_->formats.begin(), module_->formats.end(),
                           [&](const FormatConfig& f) { return f.name == format; });
    }
    // Whether the board takes the format in a mode (any mode when `mode` is null).
    bool accepts(const std::u16string& format, const uint32_t* mode) const {
        // With acceptAll the accept list is skipped, but the module must still list the format.
        // Without it only the accept list counts, and the module's formats are not consulted.
        if (config_.acceptAll) return knows(format);
        for (const AcceptConfig& a : config_.accepts) {
            if (a.format != format) continue;
            // An entry with no modes stands for every mode.
            if (!mode || a.modes.empty()) return true;
            // A miss here does not end the search, because a format may have several entries. With
            // one entry for mode 1 and a later one for mode 2, asking for mode 2 fails on the
            // first and succeeds on the second.
            if (std::find(a.modes.begin(), a.modes.end(), *mode) != a.modes.end()) return true;
        }
        return false;
    }

    static const qcIUnknown_Table kBoard;
    static const qcIFrameGrabber_Table kFrameGrabber;
    static const qcIFrameGrabberModes_Table kModes;
    static const qcIDriverValue_Table kValue;
    static const qcIFrameGrabber2_Table kSecond;
    static const qcIDcamCamera_Table kDcam;
    static const qcIDcamIdentifier_Table kIdentifier;

    uint32_t index_;
    BoardConfig config_;
    // Shared with each FIFO made from this board, so a FIFO can outlive the board and still read
    // its settings.
    std::shared_ptr<const Config> module_;
    int32_t secondFlag_ = 0;
    // Each face pairs one function table with this board, which is how a table's function gets
    // from the interface pointer it was called on back to the board.
    Face<qcIUnknown> board_ = face<qcIUnknown>(&kBoard, this);
    Face<qcIFrameGrabber> frameGrabber_ = face<qcIFrameGrabber>(&kFrameGrabber, this);
    Face<qcIFrameGrabberModes> modes_ = face<qcIFrameGrabberModes>(&kModes, this);
    Face<qcIDriverValue> value_ = face<qcIDriverValue>(&kValue, this);
    Face<qcIFrameGrabber2> second_ = face<qcIFrameGrabber2>(&kSecond, this);
    Face<qcIDcamCamera> dcam_ = face<qcIDcamCamera>(&kDcam, this);
    Face<qcIDcamIdentifier> identifier_ = face<qcIDcamIdentifier>(&kIdentifier, this);
    std::unique_ptr<BoardModel> model_;
};

// An operation that writes one flag.
template <class I, class Get>
int32_t boardFlag(I* self, int32_t iid, int32_t op, int32_t* out, Get get) {
    // Runs `get` only when there is somewhere to write; a null `out` fails the operation before
    // the settings are read.
    return Object::run<Board>(self, iid, op, [&](Board& b) {
        if (!out) return kFailed;
        *out = get(b);
        return 0;
    });
}

const qcIUnknown_Table Board::kBoard = {qmSimCommonSlots(qcIUnknown)};

const qcIFrameGrabber_Table Board::kFrameGrabber = {
    qmSimCommonSlots(qcIFrameGrabber),
    [](qcIFrameGrabber* self, int32_t* state) {
        return boardFlag(self, 23, 3, state, [](Board& b) { return b.config_.state; });
    },
    [](qcIFrameGrabber* self, const char16_t* format, int32_t* flag) {
        // The null mode asks whether the format is accepted in at least one mode; operation 4 of
        // 49 below asks about a given mode.
        return boardFlag(self, 23, 4, flag, [&](Board& b) {
            return static_cast<int32_t>(b.accepts(textOf(format), nullptr));
        });
    },
    [](qcIFrameGrabber* self, qcIUnknown** fifo, const char16_t* format) {
        // The format is not checked here: a name the module does not list still gets a FIFO, with
        // default settings. When the settings ask for no object, *fifo becomes null and the
        // operation still returns 0.
        return run<Board>(self, 23, 5, [&](Board& b) {
            if (!fifo) return kFailed;
            *fifo = makeFifo(b.module_, textOf(format), 0, b.index_);
            return 0;
        });
    },
    [](qcIFrameGrabber* self, const char16_t* format, int32_t* flag) {
        // Asks the module's list alone, so a format can be known here and yet be refused by
        // operation 4.
        return boardFlag(self, 23, 6, flag,
                         [&](Board& b) { return static_cast<int32_t>(b.knows(textOf(format))); });
    },
    [](qcIFrameGrabber* self, int32_t* flag) {
        return boardFlag(self, 23, 7, flag, [](Board& b) { return b.config_.flag; });
    }};

const qcIFrameGrabberModes_Table Board::kModes = {
    qmSimCommonSlots(qcIFrameGrabberModes),
    [](qcIFrameGrabberModes* self, qcIUnknown** fifo, const char16_t* format, int32_t kind) {
        // Same creation as operation 5 of 23, which passes kind 0, but with the caller's kind
        // handed on.
        return run<Board>(self, 49, 3, [&](Board& b) {
            if (!fifo) return kFailed;
            *fifo = makeFifo(b.module_, textOf(format), kind, b.index_);
            return 0;
        });
    },
    [](qcIFrameGrabberModes* self, const char16_t* format, uint32_t mode, int32_t* flag) {
        return boardFlag(self, 49, 4, flag, [&](Board& b) {
            return static_cast<int32_t>(b.accepts(textOf(format), &mode));
        });
    }};

const qcIDriverValue_Table Board::kValue = {qmSimCommonSlots(qcIDriverValue),
                                            [](qcIDriverValue* self, uint32_t* value) {
                                                return run<Board>(self, 66, 3, [&](Board& b) {
                                                    if (!value) return kFailed;
                                                    *value = b.config_.value;
                                                    return 0;
                                                });
                                            }};

const qcIFrameGrabber2_Table Board::kSecond = {
    qmSimCommonSlots(qcIFrameGrabber2),
    [](qcIFrameGrabber2* self, int32_t flag) {
        return run<Board>(self, 116, 3, [&](Board& b) {
            b.secondFlag_ = flag;
            return 0;
        });
    },
    [](qcIFrameGrabber2* self, uint32_t* count, char16_t* buffer) {
        return run<Board>(self, 116, 4, [&](Board& b) {
            // The hostile mode comes from the sim's current settings at the time of the call, not
            // from the module_ this board was made with.
            writeFixedText(b.config_.text, count, buffer, sim().config()->hostileMode(116, 4));
            return 0;
        });
    }};

const qcIDcamCamera_Table Board::kDcam = {
    qmSimCommonSlots(qcIDcamCamera), [](qcIDcamCamera* self, int32_t* value) {
        return boardFlag(self, 44, 3, value, [](Board& b) { return b.config_.dcamOrder; });
    }};

const qcIDcamIdentifier_Table Board::kIdentifier = {
    qmSimCommonSlots(qcIDcamIdentifier),
    [](qcIDcamIdentifier* self) { return run<Board>(self, 101, 3, [](Board&) { return 0; }); },
    [](qcIDcamIdentifier* self, uint32_t* count, char16_t* buffer) {
        return run<Board>(self, 101, 4, [&](Board& b) {
            if (!count) return kFailed;
            const std::u16string& id = b.config_.dcamId;
            // The text is read in two calls: a null buffer asks for the length, then a second call
            // brings a buffer and its size in *count.
            if (!buffer) {
                // The huge mode reports the largest 32-bit length whatever the text is, to
                // exercise a caller that allocates from the count.
                const bool huge = sim().config()->hostileMode(101, 4) == "huge";
                *count = huge ? 0xFFFFFFFFu : static_cast<uint32_t>(id.size());
                return 0;
            }
            // Copies the shorter of the two lengths, adds no terminator and leaves *count as it
            // was. For a text of 5 units, a count of 3 gets 3 units, and a count of 10 gets 5
            // units with the count still 10.
            std::copy(id.begin(), id.begin() + std::min<std::size_t>(*count, id.size()), buffer);
            return 0;
        });
    }};

}  // namespace

// The board keeps its own copy of `config` but shares `module`. The caller receives the new
// object's first reference, and nothing here keeps another.
qcIUnknown* makeBoard(uint32_t index, const BoardConfig& config,
                      std::shared_ptr<const Config> module) {
    return (new Board(index, config, std::move(module)))->first();
}

}  // namespace tqxsim
