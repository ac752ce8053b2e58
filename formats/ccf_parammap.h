/// \file
/// The parameters a camera-configuration file may set: per (section, name), the parameter's id,
/// which is its key in a qc_camCfgStore, and the maker of its entry. Built once during start-up
/// and only read afterwards; never destroyed, since an exit step may still parse.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <tqx/formats/ccf_elements.h>
#include <tqx/std/except/except.h>

/// One parameter of the camera-configuration parameter map: its id, section, name and the maker of
/// its entry.
struct qc_CCFParameterRow {
    q_Int32 id;
    const wchar_t* section;  ///< "format", "1394dcam", "camlink", "vs" or "ccf"
    std::wstring name;
    qf_CamCfgEntryMaker maker;
};

/// The map of the camera-configuration parameters: the 93 parameters by id and by section and name,
/// each with the maker of its entry.
class qc_CCFParameterMap {
  public:
    /// The number of parameters: ids run from 0 to kParameterCount - 1.
    static constexpr q_Int32 kParameterCount = 93;

    /// A store key beyond the last parameter id.
    class BadIndex : public qcException {
        qmDeclareException(BadIndex)
    };

    /// The rows, indexed by id; built on the first call.
    static const std::vector<qc_CCFParameterRow>& table();
    /// The process-wide map; built on the first call.
    static const qc_CCFParameterMap& instance();

    /// The row of (section, name), compared exactly; null when either is unknown.
    const qc_CCFParameterRow* find(const std::wstring& section, const std::wstring& name) const;

  private:
    qc_CCFParameterMap();
    std::map<std::wstring, std::map<std::wstring, const qc_CCFParameterRow*>> sections_;
};
