/// \file
/// Driver settings the library has no property class for: a bag of free-form entries, each a
/// command with a text or a write of a value under a name, which the driver receives as one text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <tqx/props/prop_frame.h>

/// The text form, entry by entry: "Command" TAB text LF CR, or "Write" TAB name TAB value LF CR.
/// Nothing is escaped, so the add operations refuse what would not read back.
class qcCustomPropertyBag {
  public:
    qmPropertyError(BadParams)

    static constexpr q_UInt32 kCommand = 1;
    static constexpr q_UInt32 kWrite = 0;

    /// A command whose text is not empty and holds no LF or U+0000 (a TAB is kept).
    void addCommand(const std::wstring& text);
    /// A write whose name is not empty and holds no TAB or U+0000, and whose value is not empty
    /// and holds no LF or U+0000. A refused entry throws BadParams and adds nothing.
    void addWrite(const std::wstring& name, const std::wstring& value);
    void remove(std::size_t index);  ///< past the end: BadParams
    void clear();

    std::size_t size() const { return kinds_.size(); }
    /// Of each entry: kCommand or kWrite (any kind but 1 is written as a write), the command text
    /// or the write's name, and the write's value (empty for a command).
    const std::vector<q_UInt32>& kinds() const { return kinds_; }
    const std::vector<std::wstring>& texts() const { return texts_; }
    const std::vector<std::wstring>& values() const { return values_; }

    void copyFrom(const qcCustomPropertyBag& other);
    std::wstring toText() const;
    /// Replaces the entries with those of `text`. A text that does not parse throws BadParams and
    /// keeps the entries read before the bad one; a text holding U+0000 throws before anything
    /// changes.
    void fromText(const std::wstring& text);

  private:
    std::vector<q_UInt32> kinds_;
    std::vector<std::wstring> texts_;
    std::vector<std::wstring> values_;
};

/// Custom driver properties by name (a qcCustomPropertyBag of texts), as a property of the
/// acquisition property set.
class qcCustomProp : public virtual qcPersistent {
  public:
    qcCustomProp() = default;

    /// Binds the property to the FIFO; nothing is sent.
    void attach(qc_AcqFifo* fifo);

    /// The bag of custom driver properties the property holds; apply sends it.
    ///@{
    qcCustomPropertyBag& bag() { return bag_; }
    const qcCustomPropertyBag& bag() const { return bag_; }
    ///@}
    /// Attached, hands the bag's text to the FIFO; detached, does nothing.
    void apply();

    /// The bag's text form. An attached load applies the loaded entries, so an archive chooses
    /// the driver's commands: load only archives you trust.
    int archive(qcArchive& a) override;

  private:
    qc_AcqFifo* fifo_ = nullptr;
    qcCustomPropertyBag bag_;
};
