/*
 * Keeps driver commands and named writes as an ordered bag, and converts the bag to and from a
 * single delimited text. That text is both the archive form and what the driver receives. Changing
 * the bag sends nothing; apply passes the property to the FIFO, which asks the bag for its text at
 * that moment. Loading parses the archived text into the bag and then takes the same apply path.
 */
#include <string_view>

#include <tqx/boards/driver_interface.h>
#include <tqx/boards/driverref.h>
#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/props/custom.h>

namespace {

constexpr wchar_t kTab = L'\t';
constexpr wchar_t kLf = L'\n';
constexpr wchar_t kCr = L'\r';
constexpr std::wstring_view kCommandWord = L"Command";
constexpr std::wstring_view kWriteWord = L"Write";

bool holds(const std::wstring& s, wchar_t c) {
    return s.find(c) != std::wstring::npos;
}

// Reads items off a text: delimiters in front of an item are skipped, the item runs to the next
// delimiter (which is consumed) or the end; nothing is left when only delimiters remain.
class ItemReader {
  public:
    explicit ItemReader(std::wstring_view text) : text_(text) {}

    // The item is a view into the source text, so it is valid only while that text lives. Reading
    // "Write" TAB "gain" TAB "5" LF CR with TAB, TAB and LF as delimiters gives "Write", "gain"
    // and "5", and leaves the CR for the next call.
    bool next(std::wstring_view delimiters, std::wstring_view& item) {
        const std::size_t start = text_.find_first_not_of(delimiters, at_);
        if (start == std::wstring_view::npos) {
            at_ = text_.size();
            return false;
        }
        const std::size_t end = text_.find_first_of(delimiters, start);
        item = text_.substr(start, end == std::wstring_view::npos ? end : end - start);
        at_ = end == std::wstring_view::npos ? text_.size() : end + 1;
        return true;
    }

  private:
    std::wstring_view text_;
    std::size_t at_ = 0;
};

}  // namespace

// --- Bag -----------------------------------------------------------------------------------------

void qcCustomPropertyBag::addCommand(const std::wstring& text) {
    // A TAB may stay because fromText reads a command's text with LF as its only delimiter.
    if (text.empty() || holds(text, kLf) || holds(text, L'\0')) throw BadParams();
    kinds_.push_back(kCommand);
    texts_.push_back(text);
    // The three vectors are parallel, so a command stores an empty value to keep index i on the
    // same entry in each.
    values_.emplace_back();
}

void qcCustomPropertyBag::addWrite(const std::wstring& name, const std::wstring& value) {
    // An empty name could not be read back: the reader skips delimiters in front of an item, so it
    // would take the value for the name.
    if (name.empty() || holds(name, kTab) || holds(name, L'\0')) throw BadParams();
    if (value.empty() || holds(value, kLf) || holds(value, L'\0')) throw BadParams();
    kinds_.push_back(kWrite);
    texts_.push_back(name);
    values_.push_back(value);
}

void qcCustomPropertyBag::remove(std::size_t index) {
    if (index >= kinds_.size()) throw BadParams();
    const auto at = static_cast<std::ptrdiff_t>(index);
    kinds_.erase(kinds_.begin() + at);
    texts_.erase(texts_.begin() + at);
    values_.erase(values_.begin() + at);
}

void qcCustomPropertyBag::clear() {
    kinds_.clear();
    texts_.clear();
    values_.clear();
}

void qcCustomPropertyBag::copyFrom(const qcCustomPropertyBag& other) {
    kinds_ = other.kinds_;
    texts_ = other.texts_;
    values_ = other.values_;
}

// An empty bag gives an empty text, which fromText turns back into an empty bag.
std::wstring qcCustomPropertyBag::toText() const {
    std::wstring text;
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
        if (kinds_[i] == kCommand) {
            text.append(kCommandWord).append(1, kTab).append(texts_[i]);
        } else {
            text.append(kWriteWord).append(1, kTab).append(texts_[i]).append(1, kTab);
            text.append(values_[i]);
        }
        text.append(1, kLf).append(1, kCr);
    }
    return text;
}

void qcCustomPropertyBag::fromText(const std::wstring& text) {
    // A U+0000 would end the driver's copy of the text early.
    if (holds(text, L'\0')) throw BadParams();
    clear();
    ItemReader items(text);
    std::wstring_view item;
    if (!items.next(L"\n\t", item)) return;
    for (;;) {
        // The CR that ends an entry leads the next kind word.
        if (!item.empty() && item.front() == kCr) item.remove_prefix(1);
        // Behind the last entry only its CR remains. The reader returns it as an item, and with
        // the CR taken off the empty item ends the parse normally.
        if (item.empty()) return;
        std::wstring_view first, second;
        if (item == kCommandWord) {
            if (!items.next(L"\n", first)) throw BadParams();
            kinds_.push_back(kCommand);
            texts_.emplace_back(first);
            values_.emplace_back();
        } else if (item == kWriteWord) {
            if (!items.next(L"\t", first) || !items.next(L"\n", second)) throw BadParams();
            kinds_.push_back(kWrite);
            texts_.emplace_back(first);
            values_.emplace_back(second);
        } else {
            throw BadParams();
        }
        // LF is not a delimiter here, so a stray LF between entries becomes part of the kind word
        // and is refused, whereas LFs and TABs before the first entry are skipped.
        if (!items.next(L"\t", item)) return;
    }
}

// --- Property ------------------------------------------------------------------------------------

void qcCustomProp::attach(qc_AcqFifo* fifo) {
    fifo_ = &qf_propertyFifo(fifo);
}

void qcCustomProp::apply() {
    if (fifo_) fifo_->applyCustomProperties(*this);
}

int qcCustomProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(a, *this, this, sizeof(qcCustomProp), 0, "props/custom", 69,
                                   [&](q_UInt8) {
                                       std::wstring text = a.isStoring() ? bag_.toText() : L"";
                                       a.archiveWString(text);
                                       if (a.isStoring()) return;
                                       // A text that does not parse throws here, before apply, so
                                       // none of its entries reach the FIFO.
                                       bag_.fromText(text);
                                       apply();
                                   });
}

// The driver-backed FIFO hands the whole text to 111, asked on each use; without 111 nothing is
// sent.
void qc_UnknownAcqFifo::applyCustomProperties(qcCustomProp& property) {
    if (!fifo_) return;
    auto custom = qf_askInterface<qcICustomProperties>(fifo_.get(), qeIIdFifoOps111);
    if (!custom) return;
    // The converted text is held in a local because the driver is given a bare pointer into it,
    // which must stay valid during the call.
    const std::u16string text = qf_toDriverText(property.bag().toText());
    const int32_t result = custom->table->apply(custom.get(), text.c_str());
    // The interface is released first, so check runs, and may throw, with nothing of it still
    // held.
    custom.reset();
    check(result);
}
