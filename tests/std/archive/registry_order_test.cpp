// The persistent-type registry's order after start-up: the whole list of the library's registered
// classes in registration order, 216 normalized names, against what qf_persistentTypeRegistry
// holds. A test program may register classes of its own during its own
// static initialisation, after the library's: they follow the library's entries.
#include <gtest/gtest.h>

#include <string>

#include <tqx/std/archive/persist.h>

namespace {

// clang-format off
const char* const kRegistrationOrder[] = {
    "qcBoard::BadParams", "qcBoard::StaticInitDisorder", "qcBoard::NotSupported",
    "qcBoard::HardwareNotResponding", "qcBoard::HardwareNotInitialized", "qcBoard::HardwareInUse",
    "qcBoard::Timeout", "qcBoard::FpgaLoadFailure", "qcBoard::BadEERAMContents",
    "qcBoard::MultiProcessAccessFailed", "qcAccelerator::BadFile", "qcAccelerator::BootFailure",
    "qcAccelerator::ConnectionBroken", "qcBadUnicodeChar", "qcStringLiteral::BadParams",
    "qc_ConWin::CantCreateWindow", "qcArchive::Eof", "qcArchive::BadBuffer", "qcArchive::BadFile",
    "qcArchive::BadType", "qcArchive::BadContent", "qcArchive::NotFound", "qcArchive::Duplicate",
    "qcArchive::UnknownType", "qcArchive::UnknownVersion", "qcArchive::NotSeekable",
    "qcArchive::UnknownArchiveVersion", "qcArchive::CannotWriteToOldArchive", "qcInvariantFailure",
    "qcBadPointer", "qcUnsupportedHW", "qcUnknownError", "qcDictionary::BadParams",
    "qc_Resource::Timeout", "qc_Resource::BrokenLock", "qc_Resource::NamedObjectExists",
    "qc_Resource::NamedObjectsNotSupported", "qc_Resource::NameConflict",
    "qc_Resource::CreateFailed", "qc_Resource::DestroyedWhileLocked", "qc_Resource::NotOwner",
    "qc_Resource::BadLockCount", "qc_Resource::InternalError", "qc_Resource::InternalLockErr",
    "qc_Resource::InternalDtorErr", "qc_Resource::InternalBreakErr",
    "qc_Resource::InternalUnlockErr", "qcThreadID::CouldNotRegister", "qcThreadID::CreateFailed",
    "qcRectErrors::NoOverlap", "qcRectErrors::NegativeSize", "qcDevEnv::UserCancelled",
    "qc_PelRoot", "qcPel::UnboundWindow", "qcPel::BadWindow", "qcPel::DisjointWindows",
    "qcPel::BadCoord", "qcPel::Unknown", "qcPel::NonlinearXform", "qcPelRoot<unsigned char>",
    "qcPelRoot<wchar_t>", "qcPelRoot<unsigned long>", "qcPelRoot<qcPackedRGB16Pel>",
    "qcPelRoot<qcPackedRGB32Pel>", "qcPelRoot<signed char>", "qcPelRoot<short>", "qcPelRoot<long>",
    "qcPelRoot<double>", "qcMathError::Singular", "qcMathError::NullVector",
    "qcMathError::DivisionByZero", "qc2XformDefs::NotImplemented", "qcPelFunc::Range",
    "qcPelFunc::Overlap", "qcPelFunc::BadParams", "qcTimeout::Expired",
    "qcTimeout::InternalExpired", "qcTimeout::Cancel", "qc2XformDeformDefs::BadParams",
    "qc2XformDeform", "qc2XformCalib2Defs::BadParams", "qc2XformCalib2Defs::MapsToInfinity",
    "qc2XformCalib2Defs::NumericalError", "qc2XformCalib2Defs::InsufficientPoints",
    "qc2XformCalib2Defs::NotImplemented", "qc2XformCalib2", "qcRemoteObject::ObjectMismatch",
    "qc2XformLinear", "qcRPC::ObjectMismatch", "qcRPC::UnknownCommunicator",
    "qcRPC::UnsupportedFunction", "qcRPC::CouldNotStartService", "qcRPC::NestedRPC",
    "qcRPCHandler::DuplicateHandler", "qcRPC::RuntimeError", "qcColorSpaceDefs::BadColorSpace",
    "qcPelRoot<qc3PlanePel>", "qc2XformComposed", "qc2XformPoly::BadParams",
    "qc2XformPoly::IllDefined", "qc2XformPoly", "qc2DPolynomialMap", "qc2DMap::notValid",
    "qc2DLinearMap::notValidFit", "qc2DLinearMap", "qcUnknownFG::MissingFunctionality",
    "qcImagingDevice::FeatureError", "qcGigEVisionCamera::NetworkError",
    "qcGigEVisionCamera::CameraError", "qcGigEVisionCamera::FeatureError", "qc3DXformLinear",
    "qc3DXformComposed", "qc3DXformRigid", "qc3DRotation", "qc3DMathDefs::BadParams",
    "qc3DMathDefs::ZeroQuaternion", "qc3DMathDefs::InvalidAxis", "qc3DMathDefs::RotationTooSmall",
    "qc3DMathDefs::NoRotationMatrix", "qcPelRootPool::NotSupported", "qcPelRootPool::Outstanding",
    "qcParallelIO::CannotEnable", "qcParallelIO::NotEnabled", "qcParallelIO::BadParams",
    "qcParallelIO::NotImplemented", "qcParallelIO::Unspecified", "qcVideoFormat::NotSupported",
    "qcVideoFormat::NotFound", "qcAcqFifo::StartNotAllowed", "qcAcqFifo::InvalidMaster",
    "qcAcqFifo::CouldNotCreate", "qcAcqFifo::BadParams", "qcRangeImageProp",
    "qcRangeImageProp::BadParams", "qcRangeImageProp::NoFrameGrabber", "qcAcqImage::NotSupported",
    "qcCustomProp", "qcCustomPropertyBag::BadParams", "qc_camCfgEntry::BadType", "qcTriggerProp",
    "qcTriggerProp::BadParams", "qcContrastBrightnessProp", "qcContrastBrightnessProp::BadParams",
    "qcIbisCameraCalibrationProp", "qcIbisCameraCalibrationProp::BadParams", "qcExposureProp",
    "qcExposureProp::BadParams", "qcSyncProp", "qcSyncProp::NoFrameGrabber",
    "qcGigEVisionTransportProp", "qcGigEVisionTransportProp::BadParams",
    "qcGigEVisionTransportProp::NoFrameGrabber", "qcCtiProp", "qcCtiProp::BadParams",
    "qcCtiProp::NoFrameGrabber", "qcDigitalCameraControlProp",
    "qcDigitalCameraControlProp::BadParams", "qcOffsetClampProp", "qcCameraPortProp",
    "qcCameraPortProp::BadParams", "qcCameraPortProp::NoFrameGrabber", "qcAlphaColorProp",
    "qcFirstPelOffsetProp", "qcFirstPelOffsetProp::BadParams", "qcEncoderProp",
    "qcEncoderProp::BadParams", "qcEncoderProp::NoFrameGrabber", "qcEncoderControlProp",
    "qcCameraTestProp", "qcRoiProp", "qcRoiProp::BadParams", "qcRoiProp::NoFrameGrabber",
    "qcReadoutDirectionProp", "qcHorizAdjustProp", "qcHorizAdjustProp::BadParams",
    "qcHorizAdjustProp::NoFrameGrabber", "qcSettlingTimeProp", "qcCameraBandwidthProp",
    "qcCameraBandwidthProp::BadParams", "qcClippingProp", "qcTriggerFilterProp",
    "qcTriggerFilterProp::BadParams", "qcStrobeProp", "qcStrobeProp::BadParams",
    "qcStrobeDelayProp", "qcStrobeDelayProp::BadParams", "qcProfileCameraProp",
    "qcProfileCameraProp::BadParams", "qcProfileCameraProp::NoFrameGrabber", "qcSampleProp",
    "qcTimeoutProp", "qcTimeoutProp::BadParams", "qcMovePartCallbackProp", "qcCompleteCallbackProp",
    "qcOverrunCallbackProp", "qcLightProp", "qcLightProp::BadParams", "qcLightProp::NotSupported",
    "qc8BitInputLutProp", "qc8BitInputLutProp::BadParams", "qcAcqProps",
    "qcPelRootPoolProp::BadParams", "qcCameraLocationProp::BadParams", "qcAnalogAcqProps",
    "qc_AcqStringHelper::EqualsNotFound", "qc_CCFParameterMap::BadIndex",
    "qcTriggerModel::BadParams", "qcPelBufferRange16Defs::MaskWindowMismatch",
    "qcPelRootCvt<unsigned char>", "qcPelRootCvt<short>", "qcPelRootCvt<wchar_t>",
    "qcPelRootCvt<unsigned long>", "qcPelRootCvt<double>", "qc2XformPerspectiveDefs::BadParams",
    "qc2XformPerspectiveDefs::NumericalError", "qc2XformPerspective",
};
// clang-format on
constexpr std::size_t kRegistered = sizeof(kRegistrationOrder) / sizeof(kRegistrationOrder[0]);
// Adding or dropping a name stops the build until the count is changed too. It also catches a lost
// comma: the compiler joins two neighbouring string literals into one, so the list would come to
// 215 entries with one long odd name among them.
static_assert(kRegistered == 216);

// The test has two halves. The first compares position by position, so entry i of the registry
// must bear name i of the list. That alone would accept a library class registered a second time
// further back, so the second half checks each later entry against the whole list.
TEST(PersistentTypeRegistry, HoldsTheListsClassesInTheListsOrder) {
    const auto& entries = qf_persistentTypeRegistry().entries();
    // The size has to be checked with a fatal assertion, because the loop indexes entries up to
    // kRegistered - 1 without looking at the size again. Equality would be too strict, as classes
    // registered by the test program make the registry longer.
    ASSERT_GE(entries.size(), kRegistered) << "fewer classes registered than the list names";
    for (std::size_t i = 0; i < kRegistered; ++i) {
        // A match moves straight on, so the rest of the loop body runs for the first mismatch only
        // and does nothing but build the message.
        if (entries[i].name == kRegistrationOrder[i]) continue;
        // This text stays if the search below finds no entry, which tells a class that was never
        // registered from one that is merely in the wrong place.
        std::string found = "not registered";
        // The search covers the whole registry, the test program's entries included, and does not
        // stop at a hit, so for a name registered twice the last position is reported.
        for (std::size_t j = 0; j < entries.size(); ++j)
            if (entries[j].name == kRegistrationOrder[i]) found = "at " + std::to_string(j);
        // FAIL returns from the test, so one report is made. A single class missing near the front
        // moves each later one up by a place and would otherwise give a message for nearly the
        // whole list. If the first two names changed places, the report would be
        // qcBoard::BadParams belonging at 0, found at 1, with qcBoard::StaticInitDisorder in its
        // place.
        FAIL() << "first name out of place: " << kRegistrationOrder[i] << " belongs at " << i
               << " (registered " << found << "); the registry has " << entries[i].name << " there";
    }
    // What follows the library's entries is the test program's own, none of them the library's.
    for (std::size_t j = kRegistered; j < entries.size(); ++j)
        for (const char* name : kRegistrationOrder)
            EXPECT_NE(entries[j].name, name) << "registered again at " << j;
}

// The lookup goes by name and the expected factory comes by position, so the two must agree for
// each class. Many names share their last part: qcBoard::BadParams is entry 0 and
// qcStringLiteral::BadParams entry 14, so a lookup that compared only BadParams would return the
// wrong factory for one of them.
TEST(PersistentTypeRegistry, EachListedNameFindsItsOwnFactory) {
    const auto& registry = qf_persistentTypeRegistry();
    const auto& entries = registry.entries();
    // The size check is needed again because a fatal failure in the other test ends only that
    // test, and entries[i] below relies on it as well.
    ASSERT_GE(entries.size(), kRegistered);
    // The expected factory is right only while the registry has the list's order, so a misplaced
    // class can fail here as well as in the test above. EXPECT_EQ lets the loop go on, and the
    // name sent to it tells which lookups failed.
    for (std::size_t i = 0; i < kRegistered; ++i)
        EXPECT_EQ(qf_findPersistentFactory(registry, kRegistrationOrder[i]), entries[i].factory)
            << kRegistrationOrder[i];
}

}  // namespace
