// A test seam of the camera-model table, which cannot be unregistered.
#pragma once

namespace qn_internal {

// While an object of this class lives, no camera model appears registered to the calibration
// paths (an instance that already exists is still destroyed through its own table).
class HiddenCameraModel {
  public:
    HiddenCameraModel();
    ~HiddenCameraModel();
    HiddenCameraModel(const HiddenCameraModel&) = delete;
    HiddenCameraModel& operator=(const HiddenCameraModel&) = delete;
};

}  // namespace qn_internal

struct qn_CameraModelTable;

namespace qn_internal {

// The registered table even while a test hides it: an instance that exists was made by it and
// is destroyed by it.
const qn_CameraModelTable* registeredCameraModel();

}  // namespace qn_internal
