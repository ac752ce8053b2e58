// The property interfaces of a driver FIFO: values (38), read-back (92), camera set-up (40),
// encoder (75), the property ranges (46 with items of 47), property support (43) and custom
// properties (111). Each is an object of its own that
// holds the FIFO, as the FIFO's other parts do. Writes are logged with the whole record, so a
// test sees exactly what the library sent.
#include "drivers/sim/sim.h"

namespace tqxsim {
namespace {

class PropertyPart : public Object {
  public:
    PropertyPart(Object& fifo, int32_t id, std::shared_ptr<const Config> config)
        : Object(("fifo" + std::to_string(id)).c_str()), fifo_(fifo), config_(std::move(config)) {
        fifo_.addRef();
    }
    ~PropertyPart() override { fifo_.release(); }
    const FifoConfig& settings() const { return config_->fifo; }
    const std::shared_ptr<const Config>& config() const { return config_; }

  private:
    Object& fifo_;
    std::shared_ptr<const Config> config_;
};

template <class I>
class Part : public PropertyPart {
  public:
    Part(Object& fifo, int32_t id, std::shared_ptr<const Config> config, decltype(I::table) table)
        : PropertyPart(fifo, id, std::move(config)), face_{I{table}, this} {}
    qcIUnknown* first() { return handOut(face_); }

  protected:
    qcIUnknown* query(int32_t id) override { return id == qeIIdUnknown ? share(face_) : nullptr; }

  private:
    Face<I> face_;
};

template <class I, class Body>
int32_t runPart(I* self, int32_t iid, int32_t op, Body&& body) {
    return Object::run<PropertyPart>(self, iid, op, body);
}

// An out value from the settings; a null out pointer fails.
template <class I, class T, class Get>
int32_t answer(I* self, int32_t iid, int32_t op, T* out, Get get) {
    return runPart(self, iid, op, [&](PropertyPart& p) {
        if (!out) return kFailed;
        *out = get(p.settings());
        return 0;
    });
}

// 38 operation 5 and 92 operation 3: valid when the settings give the code a value.
int32_t readValue(const FifoConfig& f, qcDriverPropertyValue* v) {
    if (!v) return kFailed;
    sim().log("property read %u", v->code);
    const auto found = f.propertyValues.find(v->code);
    v->valid = found != f.propertyValues.end() ? 1 : 0;
    if (v->valid) v->value = found->second;
    return 0;
}

const qcIPropertyValues_Table kValues = {
    qmSimCommonSlots(qcIPropertyValues),
    [](qcIPropertyValues* self) { return runPart(self, 38, 3, [](PropertyPart&) { return 0; }); },
    [](qcIPropertyValues* self, qcDriverPropertyValue* v) {
        return runPart(self, 38, 4, [&](PropertyPart& p) {
            if (!v) return kFailed;
            sim().log("property write %u %d %.17g %u", v->code, v->index, v->value, v->valid);
            const auto failing = p.settings().failingWrites.find(v->code);
            if (failing == p.settings().failingWrites.end()) return 0;
            const FaultConfig& fault = failing->second;
            sim().setLastError(fault.error == FaultConfig::Error::none ? nullptr
                                                                       : makeErrorObject(fault));
            return fault.result;
        });
    },
    [](qcIPropertyValues* self, qcDriverPropertyValue* v) {
        return runPart(self, 38, 5, [&](PropertyPart& p) { return readValue(p.settings(), v); });
    }};

const qcIPropertyReadBack_Table kReadBack = {
    qmSimCommonSlots(qcIPropertyReadBack), [](qcIPropertyReadBack* self, qcDriverPropertyValue* v) {
        return runPart(self, 92, 3, [&](PropertyPart& p) { return readValue(p.settings(), v); });
    }};

const qcICameraSetup_Table kCameraSetup = {
    qmSimCommonSlots(qcICameraSetup),
    [](qcICameraSetup* self, int32_t x, int32_t y, int32_t width, int32_t height) {
        return runPart(self, 40, 3, [&](PropertyPart&) {
            sim().log("roi %d %d %d %d", x, y, width, height);
            return 0;
        });
    },
    [](qcICameraSetup* self, uint32_t* count) {
        return answer(self, 40, 4, count, [](const FifoConfig& f) { return f.channels; });
    },
    [](qcICameraSetup* self, const uint8_t* table, uint32_t entries, int32_t channel) {
        return runPart(self, 40, 5, [&](PropertyPart&) {
            // The first, middle and last byte show which table arrived.
            if (table && entries > 0) {
                sim().log("input lut table %u channel %d bytes %u %u %u", entries, channel,
                          table[0], table[entries / 2], table[entries - 1]);
            } else {
                sim().log("input lut %s %u channel %d", table ? "table" : "null", entries, channel);
            }
            return 0;
        });
    },
    [](qcICameraSetup* self, uint32_t* size) {
        return answer(self, 40, 6, size, [](const FifoConfig& f) { return f.lutSize; });
    },
    [](qcICameraSetup* self, uint32_t* count) {
        return answer(self, 40, 7, count, [](const FifoConfig& f) { return f.ports; });
    },
    [](qcICameraSetup* self, double* value) {
        return answer(self, 40, 8, value, [](const FifoConfig& f) { return f.setupValues[0]; });
    },
    [](qcICameraSetup* self, double* value) {
        return answer(self, 40, 9, value, [](const FifoConfig& f) { return f.setupValues[1]; });
    },
    [](qcICameraSetup* self, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
        return runPart(self, 40, 10, [&](PropertyPart& p) {
            if (!x || !y || !width || !height) return kFailed;
            const int32_t* r = p.settings().region;
            *x = r[0], *y = r[1], *width = r[2], *height = r[3];
            return 0;
        });
    },
    [](qcICameraSetup* self, int32_t* code) {
        return answer(self, 40, 11, code, [](const FifoConfig& f) { return f.reportedSync; });
    },
    [](qcICameraSetup* self, int32_t* code) {
        return answer(self, 40, 12, code, [](const FifoConfig& f) { return f.defaultSync; });
    }};

const qcIEncoder_Table kEncoder = {
    qmSimCommonSlots(qcIEncoder),
    [](qcIEncoder* self, uint32_t a, uint32_t b) {
        return runPart(self, 75, 3, [&](PropertyPart&) {
            sim().log("encoder flags %u %u", a, b);
            return 0;
        });
    },
    [](qcIEncoder* self, int32_t a, int32_t b) {
        return runPart(self, 75, 4, [&](PropertyPart&) {
            sim().log("encoder integers %d %d", a, b);
            return 0;
        });
    },
    [](qcIEncoder* self, uint32_t* v) {
        return answer(self, 75, 5, v, [](const FifoConfig& f) { return f.encoderValues[0]; });
    },
    [](qcIEncoder* self, uint32_t* v) {
        return answer(self, 75, 6, v, [](const FifoConfig& f) { return f.encoderValues[1]; });
    },
    [](qcIEncoder* self, uint32_t* v) {
        return answer(self, 75, 7, v, [](const FifoConfig& f) { return f.encoderValues[2]; });
    },
    [](qcIEncoder* self) {
        return runPart(self, 75, 8, [](PropertyPart&) {
            sim().log("encoder command");
            return 0;
        });
    }};

// One item of 46: a range (with 47) or an item without one.
class RangeItem : public Object {
  public:
    RangeItem(const RangeConfig& range) : Object("range item"), range_(range) {}
    qcIUnknown* first() { return handOut(unknown_); }

  protected:
    qcIUnknown* query(int32_t id) override {
        if (id == qeIIdUnknown) return share(unknown_);
        if (id == qeIIdPropertyRange2 && range_.item == RangeConfig::Item::range)
            return share(range47_);
        return nullptr;
    }

  private:
    template <class T, class Get>
    static int32_t out(qcIPropertyRange* self, int32_t op, T* value, Get get) {
        return Object::run<RangeItem>(self, 47, op, [&](RangeItem& r) {
            if (!value) return kFailed;
            *value = get(r.range_);
            return 0;
        });
    }
    static const qcIUnknown_Table kUnknown;
    static const qcIPropertyRange_Table kRange;

    const RangeConfig range_;
    Face<qcIUnknown> unknown_ = face<qcIUnknown>(&kUnknown, this);
    Face<qcIPropertyRange> range47_ = face<qcIPropertyRange>(&kRange, this);
};

const qcIUnknown_Table RangeItem::kUnknown = {qmSimCommonSlots(qcIUnknown)};
const qcIPropertyRange_Table RangeItem::kRange = {
    qmSimCommonSlots(qcIPropertyRange),
    [](qcIPropertyRange* self, uint32_t* v) {
        return out(self, 3, v, [](const RangeConfig& r) { return r.id; });
    },
    [](qcIPropertyRange* self, double* v) {
        return out(self, 4, v, [](const RangeConfig& r) { return r.minimum; });
    },
    [](qcIPropertyRange* self, double* v) {
        return out(self, 5, v, [](const RangeConfig& r) { return r.maximum; });
    },
    [](qcIPropertyRange* self, double* v) {
        return out(self, 6, v, [](const RangeConfig& r) { return r.defaultValue; });
    },
    [](qcIPropertyRange* self, uint32_t* v) {
        return out(self, 7, v, [](const RangeConfig& r) { return r.kind; });
    }};

const qcIPropertyRanges_Table kRanges = {
    qmSimCommonSlots(qcIPropertyRanges),
    [](qcIPropertyRanges* self, qcIUnknown** item, uint32_t index) {
        return runPart(self, 46, 3, [&](PropertyPart& p) {
            if (!item) return kFailed;
            const FifoConfig& f = p.settings();
            RangeConfig range;
            if (index < f.ranges.size()) {
                range = f.ranges[index];
            } else if (f.rangesEndless) {
                range.id = index;
            } else {
                range.item = RangeConfig::Item::null;
            }
            *item =
                range.item == RangeConfig::Item::null ? nullptr : (new RangeItem(range))->first();
            return 0;
        });
    }};

// 43 operation 3: yes for the kinds of prop.kinds.
const qcIPropertySupport_Table kSupport = {
    qmSimCommonSlots(qcIPropertySupport),
    [](qcIPropertySupport* self, uint32_t kind, uint32_t* answer) {
        return runPart(self, 43, 3, [&](PropertyPart& p) {
            if (!answer) return kFailed;
            *answer = p.settings().propertyKinds.count(kind) ? 1 : 0;
            sim().log("property kind %u -> %u", kind, *answer);
            return 0;
        });
    }};

// 111 operation 3: the text, with TAB, LF and CR written as \t, \n and \r.
const qcICustomProperties_Table kCustom = {qmSimCommonSlots(qcICustomProperties),
                                           [](qcICustomProperties* self, const char16_t* text) {
                                               return runPart(self, 111, 3, [&](PropertyPart&) {
                                                   if (!text) return kFailed;
                                                   std::string shown;
                                                   for (const char c : toUtf8(text)) {
                                                       if (c == '\t')
                                                           shown += "\\t";
                                                       else if (c == '\n')
                                                           shown += "\\n";
                                                       else if (c == '\r')
                                                           shown += "\\r";
                                                       else
                                                           shown += c;
                                                   }
                                                   sim().log("custom properties %s", shown.c_str());
                                                   return 0;
                                               });
                                           }};

template <class I>
qcIUnknown* part(Object& fifo, int32_t id, std::shared_ptr<const Config> config,
                 decltype(I::table) table) {
    return (new Part<I>(fifo, id, std::move(config), table))->first();
}

}  // namespace

qcIUnknown* makePropertyPart(Object& fifo, int32_t id, std::shared_ptr<const Config> config) {
    switch (id) {
        case qeIIdFifoOps38:
            return part<qcIPropertyValues>(fifo, id, std::move(config), &kValues);
        case qeIIdFifoOps92:
            return part<qcIPropertyReadBack>(fifo, id, std::move(config), &kReadBack);
        case qeIIdCameraSetup:
            return part<qcICameraSetup>(fifo, id, std::move(config), &kCameraSetup);
        case qeIIdEncoder:
            return part<qcIEncoder>(fifo, id, std::move(config), &kEncoder);
        case qeIIdPropertyRange:
            return part<qcIPropertyRanges>(fifo, id, std::move(config), &kRanges);
        case qeIIdPropertyQuery:
            return part<qcIPropertySupport>(fifo, id, std::move(config), &kSupport);
        case qeIIdFifoOps111:
            return part<qcICustomProperties>(fifo, id, std::move(config), &kCustom);
        default:
            return nullptr;
    }
}

}  // namespace tqxsim
