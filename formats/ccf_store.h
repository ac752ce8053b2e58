/// \file
/// The values of one camera-configuration file, by parameter id.
///
/// Slot k holds the entry of parameter id k (qc_CCFParameterMap), or an empty handle. Typed reads
/// succeed only on an entry of exactly the element class of the value type (a named class of it
/// included); any other answer is false and leaves the caller's variable as it was, so callers
/// preset their defaults and let each read fill what the file gave. Nothing here takes a lock: one
/// thread at a time fills and reads a store (the one-time loading runs under the library mutex).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <tqx/formats/ccf_elements.h>

/// The typed operations of each enumeration kind.
#define qmCcfStoreRead(Kind, Type, Suffix, Initial) \
    bool get##Kind(q_Int32 key, Type& v) const {    \
        return read(key, v);                        \
    }
/// A camera configuration: entries keyed by parameter id, typed, counted. A file-defined format
/// holds one; typed access succeeds only on an entry of the value's element class.
class qc_camCfgStore : public virtual qcRepBase {
  public:
    qc_camCfgStore() = default;
    /// Drops the problems, then releases the entries in id order.
    ~qc_camCfgStore() override;
    qc_camCfgStore(const qc_camCfgStore&) = delete;
    qc_camCfgStore& operator=(const qc_camCfgStore&) = delete;

    /// Stores `entry` under `key`, growing the slots to key + 1 when needed. A key beyond the
    /// parameter map's last id raises qc_CCFParameterMap::BadIndex and changes nothing.
    void setEntry(q_UInt32 key, qcPtrHandle<qc_camCfgEntry> entry);
    /// A new handle to the entry under `key`; empty for a key beyond the slots or an empty slot.
    qcPtrHandle<qc_camCfgEntry> fetch(q_UInt32 key) const;
    /// The same as fetch.
    qcPtrHandle<qc_camCfgEntry> entry(q_UInt32 key) const { return fetch(key); }
    /// Whether the slot of `key` holds an entry.
    bool hasEntry(q_UInt32 key) const;
    /// The number of slots: one past the highest key stored.
    q_UInt32 slotCount() const { return static_cast<q_UInt32>(entries_.size()); }

    /// A typed read: true, with the value in `value`, when the slot of `key` (compared with the
    /// slot count as unsigned, so a negative key is out of range) holds an element of T.
    template <class T>
    bool read(q_Int32 key, T& value) const {
        const qcPtrHandle<qc_camCfgEntry> held = fetch(static_cast<q_UInt32>(key));
        const auto* element = dynamic_cast<const qc_camCfgElement<T>*>(held.get());
        if (element == nullptr) return false;
        value = element->value;
        return true;
    }
    /// read for one value type: a number, text, or an enumeration of qc_ccfEnums.
    ///@{
    bool getInt32(q_Int32 key, q_Int32& v) const { return read(key, v); }
    bool getDouble(q_Int32 key, double& v) const { return read(key, v); }
    bool getBool(q_Int32 key, bool& v) const { return read(key, v); }
    bool getString(q_Int32 key, std::wstring& v) const { return read(key, v); }
    qmCcfEnumKinds(qmCcfStoreRead);
    ///@}

    /// What parsing met: per section, (name, message) pairs in the order they were added.
    using Problems = std::map<std::wstring, std::vector<std::pair<std::wstring, std::wstring>>>;
    /// Records a problem of `section`.
    void addProblem(const std::wstring& section, const std::wstring& name,
                    const std::wstring& message);
    /// The problems recorded.
    const Problems& problems() const { return problems_; }

  private:
    std::vector<qcPtrHandle<qc_camCfgEntry>> entries_;
    Problems problems_;
};
#undef qmCcfStoreRead
