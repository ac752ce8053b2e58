/*
 * Keeps one 8-bit look-up table per channel, channel after channel in a single vector, and sends a
 * channel to the FIFO when setTable fills it while attached. A channel count of 0 marks an unsized
 * property. The size is settled once, by sizeTable, attaching, loading or the first use, and later
 * requests leave it alone. The pool and location properties at the end are independent of the
 * table.
 */
#include <algorithm>

#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/props/ilut8.h>

namespace {

constexpr q_Int32 kDefaultEntries = 256;

// Entry i is i clamped to [15, 240].
struct DefaultTable {
    q_UInt8 entry[kDefaultEntries];
    constexpr DefaultTable() : entry() {
        for (int i = 0; i < kDefaultEntries; ++i)
            entry[i] = static_cast<q_UInt8>(std::clamp(i, 15, 240));
    }
};
constexpr DefaultTable kDefault;

}  // namespace

// --- Look-up table -----------------------------------------------------------------------------

void qc8BitInputLutProp::sizeOnFirstUse() const {
    if (channels_ != 0) return;
    // The cast lets const accessors size the property, so the first read of an unsized one changes
    // the object.
    const_cast<qc8BitInputLutProp*>(this)->size(kDefaultEntries, 1);
}

void qc8BitInputLutProp::size(q_Int32 entries, q_Int32 channels) {
    // Checked before anything is allocated: the table is at most 2^24 bytes, and the default
    // table stretches over every channel.
    if (channels < 1 || channels > kMaxChannels) throw BadParams();
    if (entries != 0 &&
        (entries < kDefaultEntries || entries > kMaxEntries || entries % kDefaultEntries != 0))
        throw BadParams();
    table_.assign(static_cast<std::size_t>(entries) * static_cast<std::size_t>(channels), 0);
    // Both counts must be set before setTable runs: it calls sizeOnFirstUse, which would find
    // channels_ still 0 and size the property again without end.
    entries_ = entries;
    channels_ = channels;
    // Entries are a multiple of 256 here, so the default table always divides them. With 1024
    // entries each default value fills four, and entries 400 to 403 take default entry 100.
    if (entries != 0) setTable(kDefault.entry, kDefaultEntries, -1);
}

void qc8BitInputLutProp::sizeTable(q_Int32 entries, q_Int32 channels) {
    if (channels_ != 0) return;
    size(entries, channels);
}

q_Int32 qc8BitInputLutProp::entryCount() const {
    sizeOnFirstUse();
    return entries_;
}

q_Int32 qc8BitInputLutProp::channelCount() const {
    sizeOnFirstUse();
    return channels_;
}

q_UInt8 qc8BitInputLutProp::entry(q_Int32 index, q_Int32 channel) const {
    sizeOnFirstUse();
    if (index < 0 || index >= entries_ || channel < 0 || channel >= channels_) throw BadParams();
    return table_[static_cast<std::size_t>(channel) * static_cast<std::size_t>(entries_) +
                  static_cast<std::size_t>(index)];
}

void qc8BitInputLutProp::setTable(const q_UInt8* source, q_Int32 n, q_Int32 channel) {
    sizeOnFirstUse();
    // A length that does not divide the table would stretch past the source.
    if (entries_ == 0 || n < 1 || n > entries_ || entries_ % n != 0 || channel < -1 ||
        channel >= channels_)
        throw BadParams();
    if (!source) throw qcBadPointer();
    if (channel == -1) {
        // Each channel is filled and sent by its own call, so if the FIFO throws, the channels
        // before it have already changed.
        for (q_Int32 c = 0; c < channels_; ++c) setTable(source, n, c);
        return;
    }
    const q_Int32 factor = entries_ / n;
    q_UInt8* const entries =
        table_.data() + static_cast<std::size_t>(channel) * static_cast<std::size_t>(entries_);
    // The length divides the table, so the index stays inside the source: with 1024 entries and
    // 256 source bytes the factor is 4, and entry 1023 reads byte 255.
    for (q_Int32 i = 0; i < entries_; ++i) entries[i] = source[i / factor];
    // The table is already changed at this point, so a throw from the FIFO leaves the new values
    // in the property.
    if (fifo_) fifo_->setInputLut(entries, static_cast<q_UInt32>(entries_), channel);
}

void qc8BitInputLutProp::attach(qc_AcqFifo* fifo) {
    qc_AcqFifo& f = qf_propertyFifo(fifo);
    // Bound before sizing, so that the default tables written by sizeTable also reach the FIFO.
    fifo_ = &f;
    if (channels_ != 0) return;
    // A driver without camera set-up reports no channels and no table: the property then has
    // one channel and no table. Counts past the bounds are refused before anything is allocated.
    const q_UInt32 entries = f.inputLutSize();
    const q_UInt32 channels = f.channelCount();
    if (entries > static_cast<q_UInt32>(kMaxEntries) ||
        channels > static_cast<q_UInt32>(kMaxChannels))
        throw BadParams();
    sizeTable(static_cast<q_Int32>(entries), channels == 0 ? 1 : static_cast<q_Int32>(channels));
}

int qc8BitInputLutProp::archive(qcArchive& a) {
    return qf_archivePropertyLevel(
        a, *this, this, sizeof(qc8BitInputLutProp), 2, "props/ilut8", 350, [&](q_UInt8 version) {
            if (a.isStoring()) {
                // The accessors size an unsized property first, so the stored channel count is at
                // least 1.
                q_Int32 entries = entryCount();
                q_Int32 channels = channelCount();
                a.archiveInt32(entries).archiveInt32(channels);
                if (!table_.empty())
                    a.archiveBytes(table_.data(), static_cast<q_Int32>(table_.size()));
                return;
            }
            if (version == 2) {
                q_Int32 entries = 0, channels = 0;
                a.archiveInt32(entries).archiveInt32(channels);
                sizeTable(entries, channels);
                // sizeTable does nothing on a sized property, so this comparison is what refuses
                // an archive of another shape, such as 512 entries for a table of 256.
                if (entries != entryCount() || channels != channelCount()) throw BadParams();
                // Read straight into the table and not sent.
                if (!table_.empty())
                    a.archiveBytes(table_.data(), static_cast<q_Int32>(table_.size()));
                return;
            }
            q_UInt8 first[kDefaultEntries];
            a.archiveBytes(first, kDefaultEntries);
            if (version == 0) {
                // The older forms hold 256-byte tables without counts. They go through setTable,
                // so they stretch to the property's size and, unlike version 2, are sent when
                // attached.
                setTable(first, kDefaultEntries, -1);
                return;
            }
            q_UInt8 second[kDefaultEntries];
            a.archiveBytes(second, kDefaultEntries);
            if (std::equal(first, first + kDefaultEntries, second)) {
                setTable(first, kDefaultEntries, -1);
                return;
            }
            // Two different tables need two channels, but a property that is already sized keeps
            // its own count.
            sizeTable(kDefaultEntries, 2);
            // The first archived table belongs to channel 1 and the second to channel 0. Filling
            // channel 1 first makes a one-channel property throw BadParams before its table
            // changes.
            setTable(first, kDefaultEntries, 1);
            setTable(second, kDefaultEntries, 0);
        });
}

// --- Pool and location -------------------------------------------------------------------------

void qcPelRootPoolProp::attach(qc_AcqFifo* fifo) {
    qc_AcqFifo& f = qf_propertyFifo(fifo);
    fifo_ = &f;
    pool_ = f.pelRootPool();
}

void qcPelRootPoolProp::setPelRootPool(const qcPtrHandle<qcPelRootPool>& pool) {
    // The FIFO is handed a copy, so the caller's handle is not exposed to it. The property takes
    // the pool last and keeps the old one if the FIFO throws.
    qcPtrHandle<qcPelRootPool> handed = pool;
    if (fifo_) fifo_->setPelRootPool(handed);
    pool_ = pool;
}

void qcCameraLocationProp::attach(qc_AcqFifo* fifo) {
    fifo_ = &qf_propertyFifo(fifo);
}
