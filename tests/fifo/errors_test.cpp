// The FIFO and acquired-image errors: codes, texts, archive bodies, rebuilding by name, and the
// schema checks that name their class.
#include <gtest/gtest.h>

#include <memory>

#include <tqx/fifo/acqfifo.h>
#include <tqx/pelbuf/threeplane.h>

#include "tests/std/archive/archive_bytes.h"

namespace {

// Each error is built, written to its archive body, rebuilt from its registered name and thrown.
// Code, text and dynamic type must survive, since a reader of an archive has only the name and the
// bytes to go by.
TEST(FifoErrors, CodesTextsAndRoundTrips) {
    const struct {
        const char* name;
        const wchar_t* wideName;
        q_UInt32 code;
        // Lambdas without captures convert to plain function pointers, so the table can hold one
        // maker per class. The caller owns what a maker returns.
        qcException* (*make)();
    } cases[] = {
        {"qcAcqFifo::StartNotAllowed", L"qcAcqFifo::StartNotAllowed", 0x1000098E,
         []() -> qcException* { return new qcAcqFifo::StartNotAllowed; }},
        {"qcAcqFifo::InvalidMaster", L"qcAcqFifo::InvalidMaster", 0x10000993,
         []() -> qcException* { return new qcAcqFifo::InvalidMaster; }},
        {"qcAcqFifo::CouldNotCreate", L"qcAcqFifo::CouldNotCreate", 0x100009A3,
         []() -> qcException* { return new qcAcqFifo::CouldNotCreate; }},
        {"qcAcqFifo::BadParams", L"qcAcqFifo::BadParams", 0x100009C5,
         []() -> qcException* { return new qcAcqFifo::BadParams; }},
        {"qcAcqImage::NotSupported", L"qcAcqImage::NotSupported", 0x100009D0,
         []() -> qcException* { return new qcAcqImage::NotSupported; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<qcException> e(c.make());
        EXPECT_EQ(c.code, e->code());
        EXPECT_EQ(std::wstring(c.wideName) + L": no further information provided", fullText(*e));
        std::unique_ptr<qcException> loaded = rebuildException(c.name, objectBody(*e));
        ASSERT_NE(nullptr, loaded);
        // typeid needs a polymorphic object to give the dynamic type; on the pointers it would
        // compare only their static types.
        const qcException &o = *e, &l = *loaded;
        EXPECT_EQ(typeid(o), typeid(l));
        // raise throws a copy of the object's own class.
        EXPECT_EQ(c.code, thrownCode([&] { loaded.release()->raise(); }));
        // A schema byte of 1 names the class, line 0.
        EXPECT_EQ(L"qcArchive::UnknownVersion: " + std::wstring(c.wideName), thrownText([&] {
                      // The class's own schema byte comes first in the body, so it is refused
                      // before the bytes of its bases matter.
                      rebuildException(c.name, {1, 0, 0});
                  }));
    }
    // The acquired-image family is abstract and not registered.
    EXPECT_EQ(nullptr, rebuildException("qcAcqImage::Errors", {0, 0, 0}));
}

TEST(FifoErrors, TheImageErrorsDetailIsNotArchived) {
    qcAcqImage::NotSupported width(L"Invalid Image Width");
    EXPECT_EQ(L"qcAcqImage::NotSupported: Invalid Image Width", fullText(width));
    // Copying keeps the detail, unlike archiving, so a copy that is thrown still carries its
    // message.
    const qcAcqImage::NotSupported copy(width);
    EXPECT_EQ(L"Invalid Image Width", copy.message());
    // NotSupported, Errors, qcException and qcPersistent schema bytes, and no text.
    EXPECT_EQ((Bytes{0, 0, 0, 0}), objectBody(width));
    std::unique_ptr<qcException> loaded =
        rebuildException("qcAcqImage::NotSupported", {0, 0, 0, 0});
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(L"qcAcqImage::NotSupported: no further information provided", fullText(*loaded));
    // The second byte belongs to Errors, so the exception names that base and not the class being
    // rebuilt.
    EXPECT_EQ(L"qcArchive::UnknownVersion: qcAcqImage::Errors", thrownText([] {
                  rebuildException("qcAcqImage::NotSupported", {0, 1, 0, 0});
              }));
    // A FIFO error has one schema byte fewer than the four of NotSupported.
    EXPECT_EQ((Bytes{0, 0, 0}), objectBody(*std::make_unique<qcAcqFifo::BadParams>()));
}

TEST(AcqImage, WithoutAnImplementationItIsUnboundAndConvertsIntoNothing) {
    qcPtrHandle<qcAcqImage> image(new qcAcqImage);
    EXPECT_FALSE(image->isBound());
    // With nothing behind the image, every code tried is answered with false, and the conversions
    // below return unbound buffers instead of throwing.
    for (q_Int32 code : {0, 1, 2, 3, 4, 12}) EXPECT_FALSE(image->isConvertibleTo(code)) << code;
    EXPECT_FALSE(image->to3Plane().isBound());
    EXPECT_FALSE(image->toPackedRGB16().isBound());
    EXPECT_FALSE(image->toPackedRGB32().isBound());
}

}  // namespace
