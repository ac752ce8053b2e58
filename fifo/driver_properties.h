/// \file
/// The driver properties that groups of property values become: for each group, the codes sent
/// one record at a time, in this order.
#pragma once

#include <span>

#include <tqx/std/types.h>

namespace qf_driverPropertyGroups {

inline constexpr q_UInt32 kCameraTest[] = {3003, 3004, 3005};
inline constexpr q_UInt32 kReadoutDirection[] = {3006, 3007};
inline constexpr q_UInt32 kIbisCameraCalibration[] = {3008, 3009, 3010, 3011};
inline constexpr q_UInt32 kTriggerFilter[] = {6000, 6001, 6002, 8022};
inline constexpr q_UInt32 kOffsetClamp[] = {6003};
inline constexpr q_UInt32 kGigEVisionTransport[] = {7015, 7009, 6005};
inline constexpr q_UInt32 kProfileCamera[] = {7010, 7011, 7012, 7013, 7014, 7017, 7018};
inline constexpr q_UInt32 kRangeImage[] = {7001, 7003, 7004, 7006, 7007, 7019};
inline constexpr q_UInt32 kSample[] = {9011, 9012};

/// Every group, for whoever checks them all.
inline constexpr std::span<const q_UInt32> kAll[] = {
    kCameraTest,    kReadoutDirection, kIbisCameraCalibration,
    kTriggerFilter, kOffsetClamp,      kGigEVisionTransport,
    kProfileCamera, kRangeImage,       kSample};

}  // namespace qf_driverPropertyGroups
