// The formats: the enumerators (115, and the older 35, each with its own list), and the format
// items with their information (36) and acquisition mode (99).
#include <vector>

#include "drivers/sim/sim.h"

namespace tqxsim {
namespace {

// One format as FormatEnum hands it out. It holds its own copy of the configuration, so it does
// not depend on the enumerator staying alive. Its three faces belong to this one object, and query
// decides which of them a caller can get.
class FormatItem : public Object {
  public:
    explicit FormatItem(FormatConfig config) : Object("format"), config_(std::move(config)) {}
    qcIUnknown* first() { return handOut(unknown_); }

  protected:
    qcIUnknown* query(int32_t id) override {
        if (id == qeIIdUnknown) return share(unknown_);
        if (id == qeIIdFormatInfo) return share(info_);
        // Without a configured mode the id falls through to nullptr, so the caller meets a missing
        // interface instead of a mode value.
        if (id == qeIIdFormatMode && config_.hasMode) return share(mode_);
        return nullptr;
    }

  private:
    static const qcIUnknown_Table kUnknown;
    static const qcIFormatInfo_Table kInfo;
    static const qcIFormatMode_Table kMode;

    FormatConfig config_;
    Face<qcIUnknown> unknown_ = face<qcIUnknown>(&kUnknown, this);
    Face<qcIFormatInfo> info_ = face<qcIFormatInfo>(&kInfo, this);
    Face<qcIFormatMode> mode_ = face<qcIFormatMode>(&kMode, this);
};

// One out value of a format item.
template <class Get>
int32_t itemValue(qcIFormatInfo* self, int32_t op, uint32_t* out, Get get) {
    // The null check sits inside the body, so a call with a null pointer still passes through run
    // under its interface and operation number.
    return Object::run<FormatItem>(self, qeIIdFormatInfo, op, [&](FormatItem& item) {
        if (!out) return kFailed;
        *out = get(item);
        return 0;
    });
}

const qcIUnknown_Table FormatItem::kUnknown = {qmSimCommonSlots(qcIUnknown)};
const qcIFormatInfo_Table FormatItem::kInfo = {
    qmSimCommonSlots(qcIFormatInfo),
    [](qcIFormatInfo* self, uint32_t* count, char16_t* buffer) {
        return run<FormatItem>(self, qeIIdFormatInfo, 3, [&](FormatItem& item) {
            writeFixedText(item.config_.name, count, buffer, sim().config()->hostileMode(36, 3));
            return 0;
        });
    },
    [](qcIFormatInfo* self, uint32_t* width) {
        return itemValue(self, 4, width, [](FormatItem& i) { return i.config_.width; });
    },
    [](qcIFormatInfo* self, uint32_t* height) {
        return itemValue(self, 5, height, [](FormatItem& i) { return i.config_.height; });
    },
    [](qcIFormatInfo* self, uint32_t* bits) {
        return itemValue(self, 6, bits, [](FormatItem& i) { return i.config_.bits; });
    }};
const qcIFormatMode_Table FormatItem::kMode = {
    qmSimCommonSlots(qcIFormatMode), [](qcIFormatMode* self, uint32_t* mode) {
        return run<FormatItem>(self, qeIIdFormatMode, 3, [&](FormatItem& item) {
            if (!mode) return kFailed;
            *mode = item.config_.mode;
            return 0;
        });
    }};

class FormatEnum : public Object {
  public:
    explicit FormatEnum(int32_t listId) : Object("formats"), listId_(listId) {
        // Copied once, in configuration order, so an index keeps its meaning while this enumerator
        // lives. With formats listed for {115}, {35} and {115, 35}, list 115 holds the first and
        // the third, and its index 1 is the third.
        for (const FormatConfig& f : sim().config()->formats)
            if (f.lists.count(listId)) formats_.push_back(f);
    }
    qcIUnknown* first() { return handOut(enum_); }

  protected:
    qcIUnknown* query(int32_t id) override {
        // The list number is also the interface id: an enumerator made for 35 does not answer to
        // 115.
        if (id == qeIIdUnknown || id == listId_) return share(enum_);
        return nullptr;
    }

  private:
    static const qcIFormatEnum_Table kTable;
    int32_t listId_;
    std::vector<FormatConfig> formats_;
    Face<qcIFormatEnum> enum_ = face<qcIFormatEnum>(&kTable, this);
};

const qcIFormatEnum_Table FormatEnum::kTable = {
    qmSimCommonSlots(qcIFormatEnum), [](qcIFormatEnum* self, qcIUnknown** item, uint32_t index) {
        // The interface number depends on the list, so the owner has to be found before run can be
        // called.
        FormatEnum& e = ownerOf<FormatEnum>(self);
        return run<FormatEnum>(self, e.listId_, 3, [&](FormatEnum&) {
            if (!item) return kFailed;
            // Endless: an item for every index, the list over and over.
            const bool endless = sim().config()->hostileMode(e.listId_, 3) == "endless";
            // The empty check keeps the modulo from dividing by zero. With three formats, index 7
            // becomes 1 in this mode; otherwise it lies past the end and gives a null item with
            // result 0, not kFailed.
            if (endless && !e.formats_.empty()) index %= static_cast<uint32_t>(e.formats_.size());
            *item =
                index < e.formats_.size() ? (new FormatItem(e.formats_[index]))->first() : nullptr;
            return 0;
        });
    }};

}  // namespace

qcIUnknown* makeFormatEnum(int32_t listId) {
    return (new FormatEnum(listId))->first();
}

}  // namespace tqxsim
