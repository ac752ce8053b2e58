/// \file
/// An 8-bit input look-up table per channel of the camera's input, and the two properties that are
/// never archived: the pel-root pool the FIFO acquires into and the camera location.
#pragma once

#include <vector>

#include <tqx/pelbuf/pelpool.h>
#include <tqx/props/prop_frame.h>
#include <tqx/std/handle.h>

// clang-format off
/// The 8-bit input look-up table of each channel, as a property of the acquisition property set.
class qc8BitInputLutProp : public virtual qcPersistent {
  public:
    qmPropertyError(BadParams)

    /// The most channels and entries per channel a property takes, from a caller, an archive or a
    /// FIFO.
    ///@{
    static constexpr q_Int32 kMaxChannels = 256;
    static constexpr q_Int32 kMaxEntries = 65536;
    ///@}

    /// Unsized: every operation below first gives it 256 entries and one channel holding the
    /// default table (entry i is i clamped to [15, 240]).
    qc8BitInputLutProp() = default;

    /// Binds the property to the FIFO; an unsized property then takes the FIFO's table size and
    /// channel count (one channel when the FIFO reports none) and sends every channel's default
    /// table. A sized property keeps its table and sends nothing.
    void attach(qc_AcqFifo* fifo);

    /// Unsized: channels outside [1, kMaxChannels], or entries other than 0 and a multiple of 256
    /// up to kMaxEntries, throw BadParams before anything changes; 0 entries leaves the property
    /// without a table (a FIFO without an input LUT); otherwise every channel gets the default
    /// table through setTable. Already sized: nothing happens.
    void sizeTable(q_Int32 entries, q_Int32 channels);
    /// The table's entries per channel and its channels (an unsized property sizes itself first).
    ///@{
    q_Int32 entryCount() const;
    q_Int32 channelCount() const;
    ///@}
    /// Entry `index` of `channel`; an index or channel out of range throws BadParams.
    q_UInt8 entry(q_Int32 index, q_Int32 channel) const;

    /// Fills `channel` (-1: every channel in turn) from `n` source bytes, each source entry
    /// stretched over entryCount / n entries, then, attached, sends the channel. BadParams when
    /// there is no table, n is not at least 1 or does not divide entryCount, or the channel lies
    /// outside [-1, channelCount).
    void setTable(const q_UInt8* source, q_Int32 n, q_Int32 channel);

    int archive(qcArchive& a) override;

  private:
    void sizeOnFirstUse() const;
    /// Takes the counts and the default tables, the counts checked first.
    void size(q_Int32 entries, q_Int32 channels);

    q_Int32 entries_ = 0;
    q_Int32 channels_ = 0;  ///< 0 until sized
    std::vector<q_UInt8> table_;
    qc_AcqFifo* fifo_ = nullptr;
};

/// The FIFO's pel-root pool. Never archived.
class qcPelRootPoolProp {
  public:
    qmPropertyError(BadParams)

    qcPelRootPoolProp() = default;
    virtual ~qcPelRootPoolProp() = default;

    /// Binds the property to the FIFO and takes the FIFO's pool (an empty answer empties it).
    void attach(qc_AcqFifo* fifo);
    /// The pool the FIFO acquires into, as the property last took or set it.
    const qcPtrHandle<qcPelRootPool>& pelRootPool() const { return pool_; }
    /// Attached, the FIFO acquires into the pool from then on; then the property holds it.
    void setPelRootPool(const qcPtrHandle<qcPelRootPool>& pool);

  private:
    qcPtrHandle<qcPelRootPool> pool_;
    qc_AcqFifo* fifo_ = nullptr;
};

/// Where the camera is; the library neither checks nor sends it. Never archived.
class qcCameraLocationProp {
  public:
    qmPropertyError(BadParams)

    qcCameraLocationProp() = default;
    virtual ~qcCameraLocationProp() = default;

    /// Binds the property to the FIFO; nothing is sent.
    void attach(qc_AcqFifo* fifo);
    /// The location: any 64-bit value the program chooses (0 in a new property).
    ///@{
    q_UInt64 location() const { return location_; }
    void setLocation(q_UInt64 location) { location_ = location; }
    ///@}

  private:
    q_UInt64 location_ = 0;
    [[maybe_unused]] qc_AcqFifo* fifo_ = nullptr;  ///< bound, and asked for nothing
};
// clang-format on
