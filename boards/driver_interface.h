/// \file
/** The binary boundary between the library and a driver module, in plain C.
 *
 * A driver module exports one function, GetComponentInterface, that takes nothing and returns
 * its root component interface (or null). A component interface is a pointer to an object whose
 * first field points at a table of operations; operation n is entry n of the table. Every
 * operation takes the interface first and returns 32 bits (0 is success for an interface's own
 * operations). Entries 0 to 2 are common to every interface:
 *   0 GetInterface (out interface, id): stores an interface of that id carrying one reference,
 *     or null when the object has none; id 0 is the object's qcIUnknown;
 *   1 AddRef, 2 Release.
 * Ids and results are 32-bit, counts 32-bit unsigned, texts UTF-16 (char16_t) and zero-
 * terminated, timeouts double seconds (+infinity waits for ever). Every pointer handed out
 * carries one reference that its receiver releases exactly once.
 *
 * Texts out of a driver come in one of two forms. Counted: called with a null buffer the
 * operation reports the count it needs; called again with a buffer of that count it fills it.
 * Fixed: the caller passes 256 units and a count of 256; the driver writes a zero-terminated
 * text. This header serves the library and every driver module; it needs nothing else of the
 * library, so a driver written in C by anyone builds against it alone.  */
#ifndef TQX_ACQ_BOARDS_DRIVER_INTERFACE_H
#define TQX_ACQ_BOARDS_DRIVER_INTERFACE_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
#define qmDriverStaticAssert(cond, text) static_assert(cond, text)
extern "C" {
#else
#define qmDriverStaticAssert(cond, text) _Static_assert(cond, text)
#endif

/** The name of the entry every driver module exports, and its type. */
#define qmDriverEntryName "GetComponentInterface"
#define qmDriverExport __attribute__((visibility("default")))

/** Sizes of the fixed text form and the bounds the library puts on what a driver reports. */
enum {
    qeDriverFixedTextUnits = 256,
    qeDriverMaxTextUnits = 32767,            /* a counted text longer than this is refused */
    qeDriverMaxErrorBytes = 16 * 1024 * 1024 /* an archived exception larger than this too */
};

/** Component interface ids. Interfaces marked "library" are answered by objects of the library
 * that it hands to a driver; every other id is asked of a driver object. */
enum qe_driverInterfaceId {
    qeIIdUnknown = 0,
    qeIIdModuleMain = 21,        /* root: the error object of the last failed call */
    qeIIdModuleBoards = 22,      /* root: board count, type names, board interfaces */
    qeIIdFrameGrabber = 23,      /* board interface */
    qeIIdDriverFifo = 24,        /* driver FIFO object */
    qeIIdPelPackage = 25,        /* completion result: delivered pels */
    qeIIdFilledPoolImage = 26,   /* completion result: a pool image the driver filled */
    qeIIdArchivedException = 27, /* error object */
    qeIIdWaitTextOld = 28,       /* driver FIFO: result text of a wait, older form */
    qeIIdFifoCodeFlag = 29,      /* driver FIFO: optional code flag */
    qeIIdCallbackRegistration = 30,
    qeIIdCallbackRegistration2 = 31,
    qeIIdAcquireInfo = 32,   /* info object: values */
    qeIIdCompleteArgs = 33,  /* library: completion arguments */
    qeIIdTrigCustom = 34,    /* library: custom trigger */
    qeIIdFormatEnumOld = 35, /* module main: format enumerator, older form */
    qeIIdFormatInfo = 36,    /* format item */
    qeIIdFifoOps38 = 38,     /* further driver-FIFO operations */
    qeIIdCameraSetup = 40,   /* driver FIFO: region, look-up table, sync */
    qeIIdModelRook = 42,     /* board model interfaces */
    qeIIdPropertyQuery = 43, /* driver FIFO */
    qeIIdDcamCamera = 44,    /* IEEE 1394 DCAM camera */
    qeIIdFifoOps45 = 45,
    qeIIdPropertyRange = 46,     /* driver FIFO: its property ranges, item by item */
    qeIIdPropertyRange2 = 47,    /* a property-range item */
    qeIIdFrameGrabberModes = 49, /* frame grabber: formats and FIFOs per acquisition mode */
    qeIIdCompletionExtra = 51,
    qeIIdModelEgretL = 53,
    qeIIdParallelIO = 54,    /* model interface: line counts and line objects */
    qeIIdPelPoolCore = 59,   /* library: pel pool */
    qeIIdPoolImage = 60,     /* library: pool image */
    qeIIdDriverPelPool = 61, /* driver FIFO: driver side of the pel pool */
    qeIIdModelHeron = 63,
    qeIIdModelEgret = 64,
    qeIIdMasterSlave = 65, /* driver FIFO */
    qeIIdDriverValue = 66, /* frame grabber: a 32-bit driver value */
    qeIIdModelFinchLark = 67,
    qeIIdModelKite = 68,
    qeIIdIOLine = 69,
    qeIIdModelPlover = 70,
    qeIIdFastImageTransfer = 73,
    qeIIdKiteAux74 = 74,
    qeIIdEncoder = 75, /* driver FIFO */
    qeIIdDcamCamera77 = 77,
    qeIIdPoolImage1 = 79,     /* library: pool image, second table */
    qeIIdIOConfigCode = 80,   /* frame grabber */
    qeIIdSupportedCodes = 83, /* driver FIFO */
    qeIIdDcamCamera85 = 85,
    qeIIdKiteAux87 = 87,
    qeIIdDcamCamera88 = 88,
    qeIIdKiteAux90 = 90,
    qeIIdTrigCustom2 = 91, /* library: custom trigger, same table as 34 */
    qeIIdFifoOps92 = 92,
    qeIIdFifoOps93 = 93,
    qeIIdDcamCamera94 = 94,
    qeIIdAcquireInfo64 = 96, /* info object: 64-bit value */
    qeIIdModelGigEVision = 97,
    qeIIdFormatMode = 99,    /* format item: acquisition mode */
    qeIIdAccelService = 100, /* root: accelerator service */
    qeIIdDcamCamera101 = 101,
    qeIIdNamedFeatures = 103,
    qeIIdCameraFeatures104 = 104,
    qeIIdModelWren = 105,
    qeIIdModelImagingDevice = 106,
    qeIIdCameraFeatures107 = 107,
    qeIIdAcquireInfoText = 108, /* info object: text */
    qeIIdFifoOps111 = 111,
    qeIIdFrameGrabberFeatures = 113, /* frame grabber: named features */
    qeIIdPelPoolCore1 = 114,         /* library: pel pool, second table */
    qeIIdFormatEnum = 115,           /* module main: format enumerator */
    qeIIdFrameGrabber2 = 116,        /* board interface: flag and text */
    qeIIdModelOption = 117,
    qeIIdWaitText = 118, /* driver FIFO: result text of a wait */
    qeIIdSupportedCodeTest = 120,
    qeIIdDriverImageExtra = 122,
    qeIIdCameraFeatures123 = 123,
    qeIIdDiscovery = 124, /* root: discovery of new boards */
    qeIIdDriverQuery = 125,
    qeIIdCameraFeatures126 = 126
};

/** Declares interface I: the object struct (its table pointer) and the name of its table. */
#define qmDriverInterface(I)            \
    typedef struct I##_Table I##_Table; \
    typedef struct I {                  \
        const I##_Table* table;         \
    } I;

typedef struct qcIUnknown qcIUnknown;
typedef struct qcIUnknown_Table qcIUnknown_Table;

/** Entries 0 to 2 of every table. They take the object as its qcIUnknown, whatever the interface:
 * an interface got through GetInterface is a qcIUnknown to its receiver, which calls these
 * through qcIUnknown's table, and a function called through a pointer of another type than its
 * own is undefined (control-flow-integrity builds halt on it). Pass qf_driverUnknown(p). */
#define qmDriverCommonSlots(I)                                                 \
    int32_t (*GetInterface)(qcIUnknown * self, qcIUnknown * *out, int32_t id); \
    int32_t (*AddRef)(qcIUnknown * self);                                      \
    int32_t (*Release)(qcIUnknown * self);

/** Any interface as the qcIUnknown that entries 0 to 2 take. */
static inline qcIUnknown* qf_driverUnknown(const void* anyInterface) {
    return (qcIUnknown*)anyInterface;
}

/** Pins entry n of a table: the interface layout is the contract, not the compiler's choice. */
#define qmDriverSlot(I, entry, n)                                                    \
    qmDriverStaticAssert(offsetof(I##_Table, entry) == (n) * sizeof(void (*)(void)), \
                         #I " entry " #entry " is operation " #n)
#define qmDriverTableSize(I, n)                                                     \
    qmDriverStaticAssert(sizeof(I##_Table) == (n) * sizeof(void (*)(void)) &&       \
                             sizeof(I) == sizeof(void*) && offsetof(I, table) == 0, \
                         #I " has " #n " operations behind one table pointer")
#define qmDriverCommonSlotsPinned(I)  \
    qmDriverSlot(I, GetInterface, 0); \
    qmDriverSlot(I, AddRef, 1);       \
    qmDriverSlot(I, Release, 2)

/** 0: what every object answers, the first three entries of every table (qmDriverCommonSlots):
 * 0 GetInterface(self, out, id) gives the object's interface `id` in `out`, carrying one
 * reference (null when it has none); 1 AddRef(self) and 2 Release(self) add and drop one
 * reference of the object, Release freeing it at 0. */
struct qcIUnknown_Table {
    qmDriverCommonSlots(qcIUnknown)
};
/// The object every driver interface starts with: a pointer to its table (qcIUnknown_Table), whose
/// first three entries every table shares.
struct qcIUnknown {
    const qcIUnknown_Table* table;
};
qmDriverCommonSlotsPinned(qcIUnknown);
qmDriverTableSize(qcIUnknown, 3);

/** The exported entry. */
typedef qcIUnknown* (*qf_DriverEntry)(void);

/** 21, module main. Operations 3 and 4 are the driver's own; the library never calls them.
 * 5: the error object that describes the module's last failed call (on the calling thread), or
 * null. GetInterface 115, else 35, gives the format enumerator. */
qmDriverInterface(qcIModuleMain) struct qcIModuleMain_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIModuleMain) int32_t (*reserved3)(qcIModuleMain* self);
    int32_t (*reserved4)(qcIModuleMain* self);
    int32_t (*lastError)(qcIModuleMain* self, qcIUnknown** errorObject);
    ///@}
};
qmDriverCommonSlotsPinned(qcIModuleMain);
qmDriverSlot(qcIModuleMain, lastError, 5);
qmDriverTableSize(qcIModuleMain, 6);

/** 22, module boards: 3 the board count; 4 board i's type name, counted form; 5 board i's board
 * interface, carrying one reference. */
qmDriverInterface(qcIModuleBoards) struct qcIModuleBoards_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIModuleBoards)
        int32_t (*boardCount)(qcIModuleBoards* self, uint32_t* count);
    int32_t (*boardTypeName)(qcIModuleBoards* self, uint32_t index, uint32_t* count,
                             char16_t* buffer);
    int32_t (*boardInterface)(qcIModuleBoards* self, qcIUnknown** board, uint32_t index);
    ///@}
};
qmDriverCommonSlotsPinned(qcIModuleBoards);
qmDriverSlot(qcIModuleBoards, boardCount, 3);
qmDriverSlot(qcIModuleBoards, boardTypeName, 4);
qmDriverSlot(qcIModuleBoards, boardInterface, 5);
qmDriverTableSize(qcIModuleBoards, 6);

/** 27, archived exception (of an error object): 3 the bytes of one archived library exception,
 * counted form (a count of bytes). */
qmDriverInterface(qcIArchivedException) struct qcIArchivedException_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIArchivedException)
        int32_t (*bytes)(qcIArchivedException* self, uint32_t* count, uint8_t* buffer);
    ///@}
};
qmDriverCommonSlotsPinned(qcIArchivedException);
qmDriverSlot(qcIArchivedException, bytes, 3);
qmDriverTableSize(qcIArchivedException, 4);

/** 35 and 115, format enumerator: 3 the index-th format item, null after the last. */
qmDriverInterface(qcIFormatEnum) struct qcIFormatEnum_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIFormatEnum)
        int32_t (*item)(qcIFormatEnum* self, qcIUnknown** item, uint32_t index);
    ///@}
};
qmDriverCommonSlotsPinned(qcIFormatEnum);
qmDriverSlot(qcIFormatEnum, item, 3);
qmDriverTableSize(qcIFormatEnum, 4);

/** 36, format information (of an item): 3 the name, fixed form; 4 width; 5 height; 6 bits per
 * pel. */
qmDriverInterface(qcIFormatInfo) struct qcIFormatInfo_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIFormatInfo)
        int32_t (*name)(qcIFormatInfo* self, uint32_t* count, char16_t* buffer);
    int32_t (*width)(qcIFormatInfo* self, uint32_t* width);
    int32_t (*height)(qcIFormatInfo* self, uint32_t* height);
    int32_t (*bits)(qcIFormatInfo* self, uint32_t* bits);
    ///@}
};
qmDriverCommonSlotsPinned(qcIFormatInfo);
qmDriverSlot(qcIFormatInfo, name, 3);
qmDriverSlot(qcIFormatInfo, width, 4);
qmDriverSlot(qcIFormatInfo, height, 5);
qmDriverSlot(qcIFormatInfo, bits, 6);
qmDriverTableSize(qcIFormatInfo, 7);

/** 99, acquisition mode of a format item: 3 the mode. */
qmDriverInterface(qcIFormatMode) struct qcIFormatMode_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIFormatMode) int32_t (*mode)(qcIFormatMode* self, uint32_t* mode);
    ///@}
};
qmDriverCommonSlotsPinned(qcIFormatMode);
qmDriverSlot(qcIFormatMode, mode, 3);
qmDriverTableSize(qcIFormatMode, 4);

/** 100, accelerator service: 3 start; 4 wait until ready or the timeout passes, and report
 * readiness in the flag (0: not ready). */
qmDriverInterface(qcIAccelService) struct qcIAccelService_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIAccelService) int32_t (*start)(qcIAccelService* self);
    int32_t (*waitReady)(qcIAccelService* self, double timeout, int32_t* ready);
    ///@}
};
qmDriverCommonSlotsPinned(qcIAccelService);
qmDriverSlot(qcIAccelService, start, 3);
qmDriverSlot(qcIAccelService, waitReady, 4);
qmDriverTableSize(qcIAccelService, 5);

/** 124, discovery: 3 look for new boards. */
qmDriverInterface(qcIDiscovery) struct qcIDiscovery_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIDiscovery) int32_t (*discover)(qcIDiscovery* self);
    ///@}
};
qmDriverCommonSlotsPinned(qcIDiscovery);
qmDriverSlot(qcIDiscovery, discover, 3);
qmDriverTableSize(qcIDiscovery, 4);

/** 23, frame grabber (of a board interface): 3 the driver state; 4 whether a format is accepted
 * when no mode is given; 5 a driver FIFO for a format; 6 whether the driver knows a format name;
 * 7 a driver flag. GetInterface 49, 66 and 113 give its further interfaces. */
qmDriverInterface(qcIFrameGrabber) struct qcIFrameGrabber_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIFrameGrabber) int32_t (*state)(qcIFrameGrabber* self, int32_t* state);
    int32_t (*acceptsFormat)(qcIFrameGrabber* self, const char16_t* format, int32_t* flag);
    int32_t (*createFifo)(qcIFrameGrabber* self, qcIUnknown** fifo, const char16_t* format);
    int32_t (*knowsFormat)(qcIFrameGrabber* self, const char16_t* format, int32_t* flag);
    int32_t (*flag)(qcIFrameGrabber* self, int32_t* flag);
    ///@}
};
qmDriverCommonSlotsPinned(qcIFrameGrabber);
qmDriverSlot(qcIFrameGrabber, state, 3);
qmDriverSlot(qcIFrameGrabber, acceptsFormat, 4);
qmDriverSlot(qcIFrameGrabber, createFifo, 5);
qmDriverSlot(qcIFrameGrabber, knowsFormat, 6);
qmDriverSlot(qcIFrameGrabber, flag, 7);
qmDriverTableSize(qcIFrameGrabber, 8);

/** 49, per-mode formats (of 23): 3 a driver FIFO of a kind; 4 whether a format is accepted in a
 * driver mode code. */
qmDriverInterface(qcIFrameGrabberModes) struct qcIFrameGrabberModes_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIFrameGrabberModes)
        int32_t (*createFifo)(qcIFrameGrabberModes* self, qcIUnknown** fifo, const char16_t* format,
                              int32_t kind);
    int32_t (*acceptsFormatInMode)(qcIFrameGrabberModes* self, const char16_t* format,
                                   uint32_t mode, int32_t* flag);
    ///@}
};
qmDriverCommonSlotsPinned(qcIFrameGrabberModes);
qmDriverSlot(qcIFrameGrabberModes, createFifo, 3);
qmDriverSlot(qcIFrameGrabberModes, acceptsFormatInMode, 4);
qmDriverTableSize(qcIFrameGrabberModes, 5);

/** 66, a 32-bit driver value (of 23): 3 the value. */
qmDriverInterface(qcIDriverValue) struct qcIDriverValue_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIDriverValue) int32_t (*value)(qcIDriverValue* self, uint32_t* value);
    ///@}
};
qmDriverCommonSlotsPinned(qcIDriverValue);
qmDriverSlot(qcIDriverValue, value, 3);
qmDriverTableSize(qcIDriverValue, 4);

/** 116, second frame-grabber interface (of a board interface): 3 set a flag (0 or 1); 4 a text,
 * fixed form. */
qmDriverInterface(qcIFrameGrabber2) struct qcIFrameGrabber2_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIFrameGrabber2) int32_t (*setFlag)(qcIFrameGrabber2* self, int32_t flag);
    int32_t (*text)(qcIFrameGrabber2* self, uint32_t* count, char16_t* buffer);
    ///@}
};
qmDriverCommonSlotsPinned(qcIFrameGrabber2);
qmDriverSlot(qcIFrameGrabber2, setFlag, 3);
qmDriverSlot(qcIFrameGrabber2, text, 4);
qmDriverTableSize(qcIFrameGrabber2, 5);

/** 125, driver query (of a camera's model interface): 3 answers a query value for a flag (0 or
 * 1, passed as 16 bits). */
qmDriverInterface(qcIDriverQuery) struct qcIDriverQuery_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIDriverQuery)
        int32_t (*query)(qcIDriverQuery* self, int32_t* result, int16_t flag);
    ///@}
};
qmDriverCommonSlotsPinned(qcIDriverQuery);
qmDriverSlot(qcIDriverQuery, query, 3);
qmDriverTableSize(qcIDriverQuery, 4);

/* --- Acquisition: the library's pel pool, the images it lends, completion results -------- */

/** What the library offers a driver of its operating system: a driver calls these in place of the
 * system's own semaphore calls, on its own threads, while it acquires. A handle is closed exactly
 * once. The two calls that answer a flag answer non-zero on success. */
typedef void* q_DriverHandle;
/** A counting semaphore with the initial count and a maximum (1 or more, initial at most the
 * maximum); null when it cannot be made. */
q_DriverHandle qf_driverCreateSemaphore(int32_t initialCount, int32_t maximumCount);
/** Raises the count by `count` (at least 1); fails, count unchanged, when it would pass the
 * maximum. `previousCount` may be null. */
int32_t qf_driverReleaseSemaphore(q_DriverHandle semaphore, int32_t count, int32_t* previousCount);
int32_t qf_driverCloseHandle(q_DriverHandle handle);

/* Files of a driver's own (its settings, a log) under the rules the library keeps for the files
 * it loads, so that nobody else can change what a driver reads nor steer where it writes. Paths
 * are UTF-8; each call that fails puts its reason in `why`, zero-terminated and cut to `whySize`
 * bytes (`why` may be null). */
/** Reads a whole file of at most `size` bytes into `buffer`: a regular file owned by root or the
 * user, writable by neither group nor others, in a trusted folder, opened once without following
 * a link and without waiting (a pipe or a device is refused, never waited on). Answers the count
 * of bytes read, or -1; `refused`, when given, is set non-zero when the rules turned the file
 * away (a larger file too) and to 0 when it passed them, or is not there, and still could not
 * be read. */
int64_t qf_driverReadTrustedFile(const char* path, void* buffer, size_t size, int32_t* refused,
                                 char* why, size_t whySize);
/** Opens a file to append to, made with mode 0600 when it is not there: a regular file owned by
 * root or the user, writable by neither group nor others, in a trusted folder that no link of
 * another user leads to, opened without following a link and without waiting (a pipe, a device
 * or a socket is refused, never written). Answers a descriptor, closed on exec, that the driver
 * closes; or -1. */
int32_t qf_driverOpenAppendFile(const char* path, char* why, size_t whySize);
/** Appends one line of UTF-8 text and a line break to a file the call above opened, with the
 * file-size signal (SIGXFSZ) held back from the calling thread: a file-size limit, a full disk
 * or a closed descriptor fails the write and never ends the process. It allocates nothing, so a
 * driver may log on every frame; a driver that logs from several threads keeps its lines whole
 * with a lock of its own. Answers non-zero when the whole line was written; else 0 (part of the
 * line may have reached the file). */
int32_t qf_driverAppendLine(int32_t file, const char* line, char* why, size_t whySize);
/** Writes one line of UTF-8 text, without its line break, to the library's debugging channel. */
void qf_driverDebugLine(const char* line);

/** Pel kinds of an allocation, the same numbers as the driver pixel formats of these pel types:
 * 0 (and every other value) 8-bit pels, 1 packed 32-bit RGB, 8 packed 5-6-5 RGB. */
enum qe_driverPelKind {
    qeDriverPelKindGrey8 = 0,
    qeDriverPelKindRGB32 = 1,
    qeDriverPelKindRGB16 = 8
};

/** 60, pool image (library): 3 the first pel of the lent root; 4 the deleting destructor. The
 * driver writes pel (x, y) at first pel + (y * row pitch + x) * pel size. */
qmDriverInterface(qcIImage_PoolImage_v0) struct qcIImage_PoolImage_v0_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIImage_PoolImage_v0)
        int32_t (*firstPel)(qcIImage_PoolImage_v0* self, void** firstPel);
    int32_t (*destroy)(qcIImage_PoolImage_v0* self);
    ///@}
};
qmDriverCommonSlotsPinned(qcIImage_PoolImage_v0);
qmDriverSlot(qcIImage_PoolImage_v0, firstPel, 3);
qmDriverSlot(qcIImage_PoolImage_v0, destroy, 4);
qmDriverTableSize(qcIImage_PoolImage_v0, 5);

/** 79, the pool image's second table (same object and count): 3 the first pel; 4 the row pitch,
 * counted in pels. */
qmDriverInterface(qcIImage_PoolImage_v1) struct qcIImage_PoolImage_v1_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIImage_PoolImage_v1)
        int32_t (*firstPel)(qcIImage_PoolImage_v1* self, void** firstPel);
    int32_t (*rowUpdate)(qcIImage_PoolImage_v1* self, uint32_t* rowUpdate);
    ///@}
};
qmDriverCommonSlotsPinned(qcIImage_PoolImage_v1);
qmDriverSlot(qcIImage_PoolImage_v1, firstPel, 3);
qmDriverSlot(qcIImage_PoolImage_v1, rowUpdate, 4);
qmDriverTableSize(qcIImage_PoolImage_v1, 5);

/** 59, pel pool (library): 3 and 4 two queries (0 or 1); 5 allocate: one pool image of width x
 * height pels of the pel kind, carrying one reference, or null when none is free before the
 * timeout (seconds; +infinity waits for ever, 0 or less not at all) or once `*abort` reads
 * non-zero. Between attempts it waits on the driver's semaphore, which the pool signals when a
 * root comes back; the driver may signal it too (to end the wait early after setting `abort`).
 * The abort byte is read atomically. Allocate always answers 0; the pool image tells the outcome.
 * 6 the deleting destructor. */
qmDriverInterface(qcIPelPool_Core_v0) struct qcIPelPool_Core_v0_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIPelPool_Core_v0)
        int32_t (*driverQueryA)(qcIPelPool_Core_v0* self, uint32_t* flag);
    int32_t (*driverQueryB)(qcIPelPool_Core_v0* self, uint32_t* flag);
    int32_t (*allocate)(qcIPelPool_Core_v0* self, qcIImage_PoolImage_v0** image, uint32_t width,
                        uint32_t height, uint32_t pelKind, q_DriverHandle semaphore, double timeout,
                        const volatile uint8_t* abort);
    int32_t (*destroy)(qcIPelPool_Core_v0* self);
    ///@}
};
qmDriverCommonSlotsPinned(qcIPelPool_Core_v0);
qmDriverSlot(qcIPelPool_Core_v0, driverQueryA, 3);
qmDriverSlot(qcIPelPool_Core_v0, driverQueryB, 4);
qmDriverSlot(qcIPelPool_Core_v0, allocate, 5);
qmDriverSlot(qcIPelPool_Core_v0, destroy, 6);
qmDriverTableSize(qcIPelPool_Core_v0, 7);

/** 114, the pool's second table (same object and count): 3 detaches the calling thread from the
 * library. A driver calls it on a thread of its own that used the pool, before that thread ends. */
qmDriverInterface(qcIPelPool_Core_v1) struct qcIPelPool_Core_v1_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIPelPool_Core_v1) int32_t (*detachThread)(qcIPelPool_Core_v1* self);
    ///@}
};
qmDriverCommonSlotsPinned(qcIPelPool_Core_v1);
qmDriverSlot(qcIPelPool_Core_v1, detachThread, 3);
qmDriverTableSize(qcIPelPool_Core_v1, 4);

/** 61, driver side of the pel pool (of a driver FIFO): 3 and 4 the driver's pool status; 5 takes
 * the library's pool (null: none), adding references of its own. */
qmDriverInterface(qcIDriverPelPool) struct qcIDriverPelPool_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIDriverPelPool) int32_t (*status)(qcIDriverPelPool* self, uint32_t* a);
    int32_t (*statusDetail)(qcIDriverPelPool* self, uint32_t* b, uint32_t* c);
    int32_t (*setPool)(qcIDriverPelPool* self, qcIPelPool_Core_v0* pool);
    ///@}
};
qmDriverCommonSlotsPinned(qcIDriverPelPool);
qmDriverSlot(qcIDriverPelPool, status, 3);
qmDriverSlot(qcIDriverPelPool, statusDetail, 4);
qmDriverSlot(qcIDriverPelPool, setPool, 5);
qmDriverTableSize(qcIDriverPelPool, 6);

/** 33, completion arguments (library), alive for one call of driver FIFO operation 4 and touched
 * only during it: 3 the make-local flag; 4 the driver flag; 5 the timeout in seconds; 6 stores the
 * acquisition's status (0: completed); 7 takes the acquire information from an info object (the
 * caller keeps its reference); 8 the destructor. Every operation answers 0. */
qmDriverInterface(qcITemp_CompleteArgs_v0) struct qcITemp_CompleteArgs_v0_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcITemp_CompleteArgs_v0)
        int32_t (*makeLocal)(qcITemp_CompleteArgs_v0* self, uint32_t* flag);
    int32_t (*driverFlag)(qcITemp_CompleteArgs_v0* self, uint32_t* flag);
    int32_t (*timeout)(qcITemp_CompleteArgs_v0* self, double* seconds);
    int32_t (*setStatus)(qcITemp_CompleteArgs_v0* self, uint32_t status);
    int32_t (*setInfo)(qcITemp_CompleteArgs_v0* self, qcIUnknown* info);
    int32_t (*destroy)(qcITemp_CompleteArgs_v0* self);
    ///@}
};
qmDriverCommonSlotsPinned(qcITemp_CompleteArgs_v0);
qmDriverSlot(qcITemp_CompleteArgs_v0, makeLocal, 3);
qmDriverSlot(qcITemp_CompleteArgs_v0, driverFlag, 4);
qmDriverSlot(qcITemp_CompleteArgs_v0, timeout, 5);
qmDriverSlot(qcITemp_CompleteArgs_v0, setStatus, 6);
qmDriverSlot(qcITemp_CompleteArgs_v0, setInfo, 7);
qmDriverSlot(qcITemp_CompleteArgs_v0, destroy, 8);
qmDriverTableSize(qcITemp_CompleteArgs_v0, 9);

/** 25, delivered package, and 26, a pool image the driver filled (of a completion result), share
 * one table: 3 the buffer offset (image coordinates of the window corner); 4 to 6 the driver's
 * own; 7 the row pitch in pels; 8 height; 9 width; 10 the delivered window (x, y, width, height in
 * root coordinates); 11 and 12 the client transform (client to image: x' = a x + b y + tx,
 * y' = c x + d y + ty); 13 non-zero: 3 is valid; 14 non-zero: 11 and 12 are valid; 15 non-zero:
 * the image holds valid pels (a failing result counts as none); 16 (of 25) non-zero: the pels stay
 * with the driver; 17 (of 26) the address of the first pel. */
qmDriverInterface(qcIDriverImage) struct qcIDriverImage_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIDriverImage)
        int32_t (*offset)(qcIDriverImage* self, int32_t* x, int32_t* y);
    int32_t (*reserved4)(qcIDriverImage* self);
    int32_t (*reserved5)(qcIDriverImage* self);
    int32_t (*reserved6)(qcIDriverImage* self);
    int32_t (*rowUpdate)(qcIDriverImage* self, uint32_t* rowUpdate);
    int32_t (*height)(qcIDriverImage* self, uint32_t* height);
    int32_t (*width)(qcIDriverImage* self, uint32_t* width);
    int32_t (*window)(qcIDriverImage* self, int32_t* x, int32_t* y, int32_t* width,
                      int32_t* height);
    int32_t (*translation)(qcIDriverImage* self, double* tx, double* ty);
    int32_t (*matrix)(qcIDriverImage* self, double* a, double* b, double* c, double* d);
    int32_t (*offsetValid)(qcIDriverImage* self, uint32_t* flag);
    int32_t (*xformValid)(qcIDriverImage* self, uint32_t* flag);
    int32_t (*pelsValid)(qcIDriverImage* self, uint32_t* flag);
    int32_t (*remote)(qcIDriverImage* self, uint32_t* flag);
    int32_t (*firstPel)(qcIDriverImage* self, uint64_t* address);
    ///@}
};
qmDriverCommonSlotsPinned(qcIDriverImage);
qmDriverSlot(qcIDriverImage, offset, 3);
qmDriverSlot(qcIDriverImage, rowUpdate, 7);
qmDriverSlot(qcIDriverImage, height, 8);
qmDriverSlot(qcIDriverImage, width, 9);
qmDriverSlot(qcIDriverImage, window, 10);
qmDriverSlot(qcIDriverImage, translation, 11);
qmDriverSlot(qcIDriverImage, matrix, 12);
qmDriverSlot(qcIDriverImage, offsetValid, 13);
qmDriverSlot(qcIDriverImage, xformValid, 14);
qmDriverSlot(qcIDriverImage, pelsValid, 15);
qmDriverSlot(qcIDriverImage, remote, 16);
qmDriverSlot(qcIDriverImage, firstPel, 17);
qmDriverTableSize(qcIDriverImage, 18);

/** Driver pixel formats, what operation 5 of 51 answers: the image each one becomes. 10 and 11
 * become none (the library refuses them), as does every number outside 0 to 19. */
enum qe_driverPixelFormat {
    qeDriverPixelGrey8 = 0,
    qeDriverPixelRGB32 = 1, /* packed 32-bit RGB */
    qeDriverPixel3Plane = 2,
    qeDriverPixelUYVY = 3,
    qeDriverPixelBayer8 = 4,
    qeDriverPixelUYYVYY = 5,
    qeDriverPixelUYV = 6,
    qeDriverPixelRGB24 = 7,
    qeDriverPixelRGB16 = 8, /* packed 16-bit (5-6-5) RGB */
    qeDriverPixelGrey16 = 9,
    qeDriverPixel10 = 10,
    qeDriverPixel11 = 11,
    qeDriverPixelGrey10 = 12,
    qeDriverPixelGrey12 = 13,
    qeDriverPixelGrey16BigEndian = 14,
    qeDriverPixelBGR24 = 15,
    qeDriverPixelGrey14 = 16,
    qeDriverPixelGrey10Packed = 17,
    qeDriverPixelGrey12Packed = 18,
    qeDriverPixelRange = 19, /* 16-bit range values, with the range geometry of 122 */
    qeDriverPixelFormats = 20
};

/** The bytes a pel of a driver pixel format takes in the image's 8-bit root, as a fraction
 * (UYYVYY: 3 bytes for 2 pels): the factor by which the library scales the delivered window's x
 * and width. 1 for the packed grey formats, whose roots count pels. */
typedef struct qs_driverPelBytes {
    uint32_t numerator, denominator;
} qs_driverPelBytes;

/** One driver pixel format: its number, the acquired image's code it becomes (-1: none, the
 * library refuses it), the bytes a pel as above, and its name. */
typedef struct qs_driverPixelFormat {
    int32_t driverCode;
    int32_t imageCode;
    qs_driverPelBytes pelBytes;
    const char* name;
} qs_driverPixelFormat;

/** The table of the driver pixel formats, read by the library and by drivers alike: the entry of
 * a number, or null for every number outside 0 to 19. */
static inline const qs_driverPixelFormat* qf_driverPixelFormat(int32_t format) {
    static const qs_driverPixelFormat kFormats[qeDriverPixelFormats] = {
        {qeDriverPixelGrey8, 1, {1, 1}, "Grey8"},
        {qeDriverPixelRGB32, 4, {4, 1}, "RGB32"},
        {qeDriverPixel3Plane, 12, {3, 1}, "3Plane"},
        {qeDriverPixelUYVY, 8, {2, 1}, "UYVY"},
        {qeDriverPixelBayer8, 5, {1, 1}, "Bayer8"},
        {qeDriverPixelUYYVYY, 7, {3, 2}, "UYYVYY"},
        {qeDriverPixelUYV, 9, {3, 1}, "UYV"},
        {qeDriverPixelRGB24, 10, {3, 1}, "RGB24"},
        {qeDriverPixelRGB16, 3, {2, 1}, "RGB16"},
        {qeDriverPixelGrey16, 2, {2, 1}, "Grey16"},
        {qeDriverPixel10, -1, {2, 1}, "10"},
        {qeDriverPixel11, -1, {6, 1}, "11"},
        {qeDriverPixelGrey10, 13, {2, 1}, "Grey10"},
        {qeDriverPixelGrey12, 14, {2, 1}, "Grey12"},
        {qeDriverPixelGrey16BigEndian, 16, {2, 1}, "Grey16BigEndian"},
        {qeDriverPixelBGR24, 15, {3, 1}, "BGR24"},
        {qeDriverPixelGrey14, 17, {2, 1}, "Grey14"},
        {qeDriverPixelGrey10Packed, 18, {1, 1}, "Grey10Packed"},
        {qeDriverPixelGrey12Packed, 19, {1, 1}, "Grey12Packed"},
        {qeDriverPixelRange, 21, {2, 1}, "Range"}};
    return format >= 0 && format < qeDriverPixelFormats ? &kFormats[format] : 0;
}

/** The bytes a pel of a format from the table; 1 for every number outside it. */
static inline qs_driverPelBytes qf_driverPelBytes(int32_t format) {
    const qs_driverPixelFormat* entry = qf_driverPixelFormat(format);
    const qs_driverPelBytes one = {1, 1};
    return entry ? entry->pelBytes : one;
}

/** The kinds of a completion result, what operation 3 of 51 answers. */
enum qe_driverResultKind {
    qeDriverResultImage = 1,    /**< an image in the package, in the driver pixel format */
    qeDriverResultRawPlanes = 3 /**< three raw planes */
};

/** 51, image description (of a completion result): 3 the result's kind (1 an image in the
 * package, 3 raw planes); 4 the first pel of plane 0, 1 or 2; 5 the driver pixel format. */
qmDriverInterface(qcIImageDescription) struct qcIImageDescription_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIImageDescription)
        int32_t (*kind)(qcIImageDescription* self, uint32_t* kind);
    int32_t (*planeFirstPel)(qcIImageDescription* self, uint32_t plane, uint64_t* address);
    int32_t (*pixelFormat)(qcIImageDescription* self, int32_t* format);
    ///@}
};
qmDriverCommonSlotsPinned(qcIImageDescription);
qmDriverSlot(qcIImageDescription, kind, 3);
qmDriverSlot(qcIImageDescription, planeFirstPel, 4);
qmDriverSlot(qcIImageDescription, pixelFormat, 5);
qmDriverTableSize(qcIImageDescription, 6);

/** 122, range geometry (of 51): 3 the 3D transform of a range image, a row-major 3x3 matrix and a
 * translation. */
qmDriverInterface(qcIRangeGeometry) struct qcIRangeGeometry_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIRangeGeometry)
        int32_t (*transform)(qcIRangeGeometry* self, double matrix[9], double translation[3]);
    ///@}
};
qmDriverCommonSlotsPinned(qcIRangeGeometry);
qmDriverSlot(qcIRangeGeometry, transform, 3);
qmDriverTableSize(qcIRangeGeometry, 4);

/** 73, image transfer (of a completion result whose pels stay with the driver): 3, 4 and 5 copy
 * the source window (x, y, width, height in the driver's image) into the library's memory at
 * `destination`, the first pel of the destination window, whose rows lie `rowUpdate` pels apart
 * (alignment: the destination root's); 3 for 8-bit, 4 for packed 16-bit RGB, 5 for packed 32-bit
 * RGB destination pels. `flag` is 0 or 1, the library's fetch flag. The library asks only for
 * width x height pels that its destination holds; a driver refuses a window outside its image.
 * 0 on success. */
qmDriverInterface(qcIFastImageTransfer) struct qcIFastImageTransfer_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIFastImageTransfer)
        int32_t (*copyGrey8)(qcIFastImageTransfer* self, void* destination, uint32_t rowUpdate,
                             uint32_t alignment, int32_t x, int32_t y, int32_t width,
                             int32_t height, uint32_t flag);
    int32_t (*copyPackedRGB16)(qcIFastImageTransfer* self, void* destination, uint32_t rowUpdate,
                               uint32_t alignment, int32_t x, int32_t y, int32_t width,
                               int32_t height, uint32_t flag);
    int32_t (*copyPackedRGB32)(qcIFastImageTransfer* self, void* destination, uint32_t rowUpdate,
                               uint32_t alignment, int32_t x, int32_t y, int32_t width,
                               int32_t height, uint32_t flag);
    ///@}
};
qmDriverCommonSlotsPinned(qcIFastImageTransfer);
qmDriverSlot(qcIFastImageTransfer, copyGrey8, 3);
qmDriverSlot(qcIFastImageTransfer, copyPackedRGB16, 4);
qmDriverSlot(qcIFastImageTransfer, copyPackedRGB32, 5);
qmDriverTableSize(qcIFastImageTransfer, 6);

/* ---- The FIFO side ------------------------------------------------------------------------- */

/** 24, driver FIFO: the object that 23 operation 5 or 49 operation 3 created. Flags and counts
 * are written through out pointers the library presets; a flag is set when non-zero.
 *   3 (code, out flag)            a code flag
 *   4 (completion arguments, out result object)   one completion
 *   5 (0 or 1)                    trigger enable
 *   6 (out flag)                  trigger enable
 *   7 (trigger code 0-3)          a plain trigger model
 *   8 (custom trigger object 34)  the free-running model: the driver questions the object during
 *                                 the call and keeps nothing of it afterwards
 *   9 ()                          a driver command
 *   10-15 (out flag), 16-18 (out value)   driver flags and counts
 * The callback objects registered through 30 and 31 belong to the library. The driver calls none
 * of them once operation 5 with 0 has returned, nor after the last Release of 24; the library
 * deletes them only after that Release. */
typedef struct qcITrigCustom qcITrigCustom;
typedef struct qcITrigCustom_Table qcITrigCustom_Table;
/// Driver interface 24, the driver's FIFO: code flags, the completion, trigger enable and the other
/// FIFO operations the driver-backed FIFO forwards, in the order of its entries.
qmDriverInterface(qcIDriverFifo) struct qcIDriverFifo_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIDriverFifo)
        int32_t (*codeFlag)(qcIDriverFifo* self, uint32_t code, uint32_t* flag);
    int32_t (*complete)(qcIDriverFifo* self, qcIUnknown* completeArgs, qcIUnknown** result);
    int32_t (*setTriggerEnable)(qcIDriverFifo* self, uint32_t enable);
    int32_t (*triggerEnable)(qcIDriverFifo* self, uint32_t* flag);
    int32_t (*setTriggerCode)(qcIDriverFifo* self, uint32_t code);
    int32_t (*setCustomTrigger)(qcIDriverFifo* self, qcITrigCustom* trigger);
    int32_t (*command)(qcIDriverFifo* self);
    int32_t (*flagE)(qcIDriverFifo* self, uint32_t* flag);
    int32_t (*flagA)(qcIDriverFifo* self, uint32_t* flag);
    int32_t (*flagB)(qcIDriverFifo* self, uint32_t* flag);
    int32_t (*flagC)(qcIDriverFifo* self, uint32_t* flag);
    int32_t (*flagD)(qcIDriverFifo* self, uint32_t* flag);
    int32_t (*flagF)(qcIDriverFifo* self, uint32_t* flag);
    int32_t (*countA)(qcIDriverFifo* self, uint32_t* value);
    int32_t (*countB)(qcIDriverFifo* self, uint32_t* value);
    int32_t (*countC)(qcIDriverFifo* self, uint32_t* value);
    ///@}
};
qmDriverCommonSlotsPinned(qcIDriverFifo);
qmDriverSlot(qcIDriverFifo, codeFlag, 3);
qmDriverSlot(qcIDriverFifo, complete, 4);
qmDriverSlot(qcIDriverFifo, setTriggerEnable, 5);
qmDriverSlot(qcIDriverFifo, setCustomTrigger, 8);
qmDriverSlot(qcIDriverFifo, command, 9);
qmDriverSlot(qcIDriverFifo, flagE, 10);
qmDriverSlot(qcIDriverFifo, flagF, 15);
qmDriverSlot(qcIDriverFifo, countC, 18);
qmDriverTableSize(qcIDriverFifo, 19);

/** The library's callback objects. They are no component interfaces: entry 0 is the call, entry
 * 1 the library's own deletion, which a driver never calls. A driver may call entry 0 from any
 * of its threads. */
qmDriverInterface(qcICallbackFn) struct qcICallbackFn_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    void (*invoke)(qcICallbackFn* self);
    void (*destroy)(qcICallbackFn* self);
    ///@}
};
qmDriverTableSize(qcICallbackFn, 2);
/** The information object is the driver's (32, 108, 96); the library reads it during the call. */
qmDriverInterface(qcICallbackInfoFn) struct qcICallbackInfoFn_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    void (*invoke)(qcICallbackInfoFn* self, qcIUnknown* info);
    void (*destroy)(qcICallbackInfoFn* self);
    ///@}
};
qmDriverTableSize(qcICallbackInfoFn, 2);

/** 30 and 31 (of 24): 3, 4, 5 register the complete, move-part and overrun callback objects. */
qmDriverInterface(qcICallbackRegistration) struct qcICallbackRegistration_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcICallbackRegistration)
        int32_t (*complete)(qcICallbackRegistration* self, qcICallbackFn* callback);
    int32_t (*movePart)(qcICallbackRegistration* self, qcICallbackFn* callback);
    int32_t (*overrun)(qcICallbackRegistration* self, qcICallbackFn* callback);
    ///@}
};
qmDriverCommonSlotsPinned(qcICallbackRegistration);
qmDriverSlot(qcICallbackRegistration, overrun, 5);
qmDriverTableSize(qcICallbackRegistration, 6);
/// The registration of the callbacks with an acquisition report: entries 3, 4 and 5 register the
/// complete, move-part and overrun callback objects.
qmDriverInterface(qcICallbackInfoRegistration) struct qcICallbackInfoRegistration_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcICallbackInfoRegistration)
        int32_t (*complete)(qcICallbackInfoRegistration* self, qcICallbackInfoFn* callback);
    int32_t (*movePart)(qcICallbackInfoRegistration* self, qcICallbackInfoFn* callback);
    int32_t (*overrun)(qcICallbackInfoRegistration* self, qcICallbackInfoFn* callback);
    ///@}
};
qmDriverCommonSlotsPinned(qcICallbackInfoRegistration);
qmDriverSlot(qcICallbackInfoRegistration, overrun, 5);
qmDriverTableSize(qcICallbackInfoRegistration, 6);

/** 32, acquire information (of a driver information object): 3 two values; 4 and 5 one each. */
qmDriverInterface(qcIAcquireInfo) struct qcIAcquireInfo_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIAcquireInfo)
        int32_t (*detail)(qcIAcquireInfo* self, uint32_t* first, uint32_t* second);
    int32_t (*valueA)(qcIAcquireInfo* self, uint32_t* value);
    int32_t (*valueB)(qcIAcquireInfo* self, uint32_t* value);
    ///@}
};
qmDriverCommonSlotsPinned(qcIAcquireInfo);
qmDriverSlot(qcIAcquireInfo, valueB, 5);
qmDriverTableSize(qcIAcquireInfo, 6);

/** 108, its text: 3 the fixed form. */
qmDriverInterface(qcIAcquireInfoText) struct qcIAcquireInfoText_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIAcquireInfoText)
        int32_t (*text)(qcIAcquireInfoText* self, uint32_t* count, char16_t* buffer);
    ///@}
};
qmDriverCommonSlotsPinned(qcIAcquireInfoText);
qmDriverTableSize(qcIAcquireInfoText, 4);

/** 96, its 64-bit value: 3. */
qmDriverInterface(qcIAcquireInfo64) struct qcIAcquireInfo64_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIAcquireInfo64) int32_t (*value)(qcIAcquireInfo64* self, uint64_t* value);
    ///@}
};
qmDriverCommonSlotsPinned(qcIAcquireInfo64);
qmDriverTableSize(qcIAcquireInfo64, 4);

/** 34 and 91, custom trigger (a library object, one table for both ids): 3 + k reports flag byte
 * k (0 to 12) of a trigger model, zero-extended. Its AddRef and Release do nothing: the object
 * lives for the one call of 24 operation 8. */
struct qcITrigCustom_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcITrigCustom) int32_t (*flag[13])(qcITrigCustom* self, uint32_t* value);
    ///@}
};
/// The trigger model object the library gives a driver (qcTriggerModel_obj's face): a pointer to
/// its table of thirteen flag readers.
struct qcITrigCustom {
    const qcITrigCustom_Table* table;
};
qmDriverCommonSlotsPinned(qcITrigCustom);
qmDriverSlot(qcITrigCustom, flag, 3);
qmDriverTableSize(qcITrigCustom, 16);

/** 29 (of 24, asked per use): 3 (code, out flag) an optional code flag. */
qmDriverInterface(qcIFifoCodeFlag) struct qcIFifoCodeFlag_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIFifoCodeFlag)
        int32_t (*flag)(qcIFifoCodeFlag* self, uint32_t code, uint32_t* flag);
    ///@}
};
qmDriverCommonSlotsPinned(qcIFifoCodeFlag);
qmDriverTableSize(qcIFifoCodeFlag, 4);

/** 65, master and slave (of 24, asked per use): 3 whether another driver FIFO may be this one's
 * master; 4 set the master (null: none). */
qmDriverInterface(qcIMasterSlave) struct qcIMasterSlave_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIMasterSlave)
        int32_t (*isValidMaster)(qcIMasterSlave* self, qcIDriverFifo* other, uint32_t* flag);
    int32_t (*setMaster)(qcIMasterSlave* self, qcIDriverFifo* master);
    ///@}
};
qmDriverCommonSlotsPinned(qcIMasterSlave);
qmDriverSlot(qcIMasterSlave, setMaster, 4);
qmDriverTableSize(qcIMasterSlave, 5);

/** 83, supported codes (of 24, asked at creation): 3 (out code, index), 0 after the last. The
 * library reads at most qeDriverMaxFifoCodes indices. */
enum { qeDriverMaxFifoCodes = 4096 };
/// The driver's list of supported FIFO codes: entry 3 answers the code at an index; the library
/// reads at most qeDriverMaxFifoCodes of them.
qmDriverInterface(qcISupportedCodes) struct qcISupportedCodes_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcISupportedCodes)
        int32_t (*code)(qcISupportedCodes* self, uint32_t* code, uint32_t index);
    ///@}
};
qmDriverCommonSlotsPinned(qcISupportedCodes);
qmDriverTableSize(qcISupportedCodes, 4);

/** 120, code test (of 24): 3 (code, out flag). */
qmDriverInterface(qcISupportedCodeTest) struct qcISupportedCodeTest_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcISupportedCodeTest)
        int32_t (*supports)(qcISupportedCodeTest* self, uint32_t code, uint32_t* flag);
    ///@}
};
qmDriverCommonSlotsPinned(qcISupportedCodeTest);
qmDriverTableSize(qcISupportedCodeTest, 4);

/** 43, property support (of 24, asked at creation): 3 (property kind 1 to 36, out answer), the
 * answer non-zero when the driver honours properties of that kind. */
qmDriverInterface(qcIPropertySupport) struct qcIPropertySupport_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIPropertySupport)
        int32_t (*supportsProperty)(qcIPropertySupport* self, uint32_t kind, uint32_t* answer);
    ///@}
};
qmDriverCommonSlotsPinned(qcIPropertySupport);
qmDriverSlot(qcIPropertySupport, supportsProperty, 3);
qmDriverTableSize(qcIPropertySupport, 4);

/** 111, custom properties (of 24, asked per use): 3 (zero-terminated text), the entries of a
 * custom property bag in their text form, whose meaning is the driver's. */
qmDriverInterface(qcICustomProperties) struct qcICustomProperties_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcICustomProperties)
        int32_t (*apply)(qcICustomProperties* self, const char16_t* text);
    ///@}
};
qmDriverCommonSlotsPinned(qcICustomProperties);
qmDriverSlot(qcICustomProperties, apply, 3);
qmDriverTableSize(qcICustomProperties, 4);

/** 118 (of 24, asked per use): 3 waits up to the seconds for a result and reports its flag and a
 * text of at most 256 units (a terminator is not guaranteed). 28, the older form, has no text. */
qmDriverInterface(qcIWaitText) struct qcIWaitText_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIWaitText)
        int32_t (*wait)(qcIWaitText* self, double seconds, uint32_t* flag, char16_t* buffer);
    ///@}
};
qmDriverCommonSlotsPinned(qcIWaitText);
qmDriverTableSize(qcIWaitText, 4);
/// The older form of the wait for a driver result: entry 3 waits up to the seconds given and
/// reports its flag, without the result's text.
qmDriverInterface(qcIWaitTextOld) struct qcIWaitTextOld_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIWaitTextOld)
        int32_t (*wait)(qcIWaitTextOld* self, double seconds, uint32_t* flag);
    ///@}
};
qmDriverCommonSlotsPinned(qcIWaitTextOld);
qmDriverTableSize(qcIWaitTextOld, 4);

/** 38, property values (of 24): 4 write one value record, 5 read one. */
typedef struct qcDriverPropertyValue {
    uint32_t code;
    int32_t index; /* the channel, -1 for all channels or none */
    double value;
    uint32_t valid; /* non-zero when the value is meaningful */
    uint32_t padding;
} qcDriverPropertyValue;
qmDriverStaticAssert(sizeof(qcDriverPropertyValue) == 24 &&
                         offsetof(qcDriverPropertyValue, index) == 4 &&
                         offsetof(qcDriverPropertyValue, value) == 8 &&
                         offsetof(qcDriverPropertyValue, valid) == 16,
                     "the property value record is 24 bytes");
/** One record of the driver's property ranges (47 of an item of 46). */
typedef struct qcDriverPropertyRange {
    uint32_t id;
    uint32_t padding0;
    double minimum;
    double maximum;
    double defaultValue;
    uint32_t kind;
    uint32_t padding1;
} qcDriverPropertyRange;
qmDriverStaticAssert(sizeof(qcDriverPropertyRange) == 40 &&
                         offsetof(qcDriverPropertyRange, minimum) == 8 &&
                         offsetof(qcDriverPropertyRange, maximum) == 16 &&
                         offsetof(qcDriverPropertyRange, defaultValue) == 24 &&
                         offsetof(qcDriverPropertyRange, kind) == 32,
                     "the property range record is 40 bytes");
/// The driver's property values: entry 4 writes a qcDriverPropertyValue, entry 5 reads one (entry 3
/// is reserved).
qmDriverInterface(qcIPropertyValues) struct qcIPropertyValues_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIPropertyValues) int32_t (*reserved3)(qcIPropertyValues* self);
    int32_t (*write)(qcIPropertyValues* self, qcDriverPropertyValue* value);
    int32_t (*read)(qcIPropertyValues* self, qcDriverPropertyValue* value);
    ///@}
};
qmDriverCommonSlotsPinned(qcIPropertyValues);
qmDriverSlot(qcIPropertyValues, write, 4);
qmDriverTableSize(qcIPropertyValues, 6);

/** 92, property read-back (of 24): 3 read one record. */
qmDriverInterface(qcIPropertyReadBack) struct qcIPropertyReadBack_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIPropertyReadBack)
        int32_t (*read)(qcIPropertyReadBack* self, qcDriverPropertyValue* value);
    ///@}
};
qmDriverCommonSlotsPinned(qcIPropertyReadBack);
qmDriverTableSize(qcIPropertyReadBack, 4);

/** 40, camera set-up (of 24): 3 region of interest (x, y, width, height); 4 channel count; 5 input
 * look-up table (table, entry count, channel); 6 its size; 7 camera port count; 8, 9 two values;
 * 10 image region; 11 the reported and 12 the default sync code. */
qmDriverInterface(qcICameraSetup) struct qcICameraSetup_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcICameraSetup) int32_t (*setRoi)(qcICameraSetup* self, int32_t x,
                                                          int32_t y, int32_t width, int32_t height);
    int32_t (*channelCount)(qcICameraSetup* self, uint32_t* count);
    int32_t (*setInputLut)(qcICameraSetup* self, const uint8_t* table, uint32_t entries,
                           int32_t channel);
    int32_t (*inputLutSize)(qcICameraSetup* self, uint32_t* size);
    int32_t (*cameraPortCount)(qcICameraSetup* self, uint32_t* count);
    int32_t (*valueA)(qcICameraSetup* self, double* value);
    int32_t (*valueB)(qcICameraSetup* self, double* value);
    int32_t (*imageRegion)(qcICameraSetup* self, int32_t* x, int32_t* y, int32_t* width,
                           int32_t* height);
    int32_t (*reportedSyncCode)(qcICameraSetup* self, int32_t* code);
    int32_t (*defaultSyncCode)(qcICameraSetup* self, int32_t* code);
    ///@}
};
qmDriverCommonSlotsPinned(qcICameraSetup);
qmDriverSlot(qcICameraSetup, setRoi, 3);
qmDriverSlot(qcICameraSetup, imageRegion, 10);
qmDriverSlot(qcICameraSetup, defaultSyncCode, 12);
qmDriverTableSize(qcICameraSetup, 13);

/** 75, encoder (of 24): 3 two flags; 4 two integers; 5 port count; 6, 7 two values; 8 a command. */
qmDriverInterface(qcIEncoder) struct qcIEncoder_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIEncoder) int32_t (*setFlags)(qcIEncoder* self, uint32_t a, uint32_t b);
    int32_t (*setIntPair)(qcIEncoder* self, int32_t a, int32_t b);
    int32_t (*portCount)(qcIEncoder* self, uint32_t* count);
    int32_t (*valueA)(qcIEncoder* self, uint32_t* value);
    int32_t (*valueB)(qcIEncoder* self, uint32_t* value);
    int32_t (*command)(qcIEncoder* self);
    ///@}
};
qmDriverCommonSlotsPinned(qcIEncoder);
qmDriverSlot(qcIEncoder, command, 8);
qmDriverTableSize(qcIEncoder, 9);

/** 45 and 93 (of 24): operations whose arguments the library passes on as the caller gives them
 * and whose results it hands back. 93's 3 and 5 report one value each. */
qmDriverInterface(qcIFifoOps45) struct qcIFifoOps45_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIFifoOps45) int32_t (*callA)(qcIFifoOps45* self, uint32_t argument);
    int32_t (*callB)(qcIFifoOps45* self, uint32_t argument);
    ///@}
};
qmDriverCommonSlotsPinned(qcIFifoOps45);
qmDriverTableSize(qcIFifoOps45, 5);
/// Driver interface 93 of a FIFO: two values the driver reports (entries 3 and 5) and one it takes
/// (entry 4).
qmDriverInterface(qcIFifoOps93) struct qcIFifoOps93_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIFifoOps93) int32_t (*getB)(qcIFifoOps93* self, uint32_t* value);
    int32_t (*set)(qcIFifoOps93* self, uint32_t argument);
    int32_t (*getA)(qcIFifoOps93* self, uint32_t* value);
    ///@}
};
qmDriverCommonSlotsPinned(qcIFifoOps93);
qmDriverTableSize(qcIFifoOps93, 6);

/** 46, property ranges (of 24, asked per load): 3 (out item, index) the item of that index, null
 * past the last; its result is not checked. The library asks at most qeDriverMaxPropertyRanges
 * indices. Each item that offers 47 contributes one record. */
enum { qeDriverMaxPropertyRanges = 4096 };
/// The driver's property ranges: entry 3 answers the item at an index, each item offering interface
/// 47 contributing one qcDriverPropertyRange; at most qeDriverMaxPropertyRanges are read.
qmDriverInterface(qcIPropertyRanges) struct qcIPropertyRanges_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIPropertyRanges)
        int32_t (*item)(qcIPropertyRanges* self, qcIUnknown** item, uint32_t index);
    ///@}
};
qmDriverCommonSlotsPinned(qcIPropertyRanges);
qmDriverSlot(qcIPropertyRanges, item, 3);
qmDriverTableSize(qcIPropertyRanges, 4);

/** 47, one range (of an item of 46): 3 the property code, 4 minimum, 5 maximum, 6 default, 7 the
 * kind. */
qmDriverInterface(qcIPropertyRange) struct qcIPropertyRange_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIPropertyRange) int32_t (*id)(qcIPropertyRange* self, uint32_t* id);
    int32_t (*minimum)(qcIPropertyRange* self, double* value);
    int32_t (*maximum)(qcIPropertyRange* self, double* value);
    int32_t (*defaultValue)(qcIPropertyRange* self, double* value);
    int32_t (*kind)(qcIPropertyRange* self, uint32_t* kind);
    ///@}
};
qmDriverCommonSlotsPinned(qcIPropertyRange);
qmDriverSlot(qcIPropertyRange, id, 3);
qmDriverSlot(qcIPropertyRange, kind, 7);
qmDriverTableSize(qcIPropertyRange, 8);

/* ---- IEEE 1394 DCAM cameras ------------------------------------------------------------------ */

/** 44, the camera (of a board interface): 3 a signed value that orders cameras of one
 * identifier. */
qmDriverInterface(qcIDcamCamera) struct qcIDcamCamera_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIDcamCamera) int32_t (*order)(qcIDcamCamera* self, int32_t* value);
    ///@}
};
qmDriverCommonSlotsPinned(qcIDcamCamera);
qmDriverTableSize(qcIDcamCamera, 4);

/** 101, the camera's identifier (of a board interface): 4 the identifier, counted form. */
qmDriverInterface(qcIDcamIdentifier) struct qcIDcamIdentifier_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIDcamIdentifier) int32_t (*reserved3)(qcIDcamIdentifier* self);
    int32_t (*identifier)(qcIDcamIdentifier* self, uint32_t* count, char16_t* buffer);
    ///@}
};
qmDriverCommonSlotsPinned(qcIDcamIdentifier);
qmDriverSlot(qcIDcamIdentifier, identifier, 4);
qmDriverTableSize(qcIDcamIdentifier, 5);

/* ---- Board models, parallel IO and named features ------------------------------------------ */

/** 64 and 67, the Egret and the Finch/Lark model interfaces (of a board interface): 3 the
 * variant (non-zero: Egret C, Lark; zero: Egret M, Finch). The model interfaces of the other
 * frame-grabber models (53, 63, 68, 70, 105) are only asked for; each answers the board's
 * frame-grabber interfaces 23 and 116 and the IO interface 54. */
qmDriverInterface(qcIModelVariant) struct qcIModelVariant_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIModelVariant) int32_t (*variant)(qcIModelVariant* self, uint32_t* value);
    ///@}
};
qmDriverCommonSlotsPinned(qcIModelVariant);
qmDriverSlot(qcIModelVariant, variant, 3);
qmDriverTableSize(qcIModelVariant, 4);

/** 54, parallel IO (of a model interface): 3 the input and output line counts; 4 the line object
 * of a kind (0 output, 1 input) and driver line number, carrying one reference; the library
 * asks it for 69 and releases it. */
qmDriverInterface(qcIParallelIO) struct qcIParallelIO_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIParallelIO)
        int32_t (*lineCounts)(qcIParallelIO* self, uint32_t* inputs, uint32_t* outputs);
    int32_t (*line)(qcIParallelIO* self, qcIUnknown** line, uint32_t kind, uint32_t number);
    ///@}
};
qmDriverCommonSlotsPinned(qcIParallelIO);
qmDriverSlot(qcIParallelIO, lineCounts, 3);
qmDriverSlot(qcIParallelIO, line, 4);
qmDriverTableSize(qcIParallelIO, 5);

/** 69, one IO line: 3 a value; 4 set a flag; 5 enabled (non-zero); 6 a flag; 7 the level; 8 set
 * the level; 9 a command (flag, 8-bit value, flag); 10 start a mode (mode code, out flag); 11 end
 * a mode; 12 signal the semaphore on line changes in a mode, 13 stop signalling it (the driver
 * stops before 13 returns and never closes the handle). Flags passed in are 0 or 1; mode codes
 * are 1 to 4. The driver signals with qf_driverReleaseSemaphore (handle, 1, NULL). */
qmDriverInterface(qcIIOLine) struct qcIIOLine_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIIOLine) int32_t (*value)(qcIIOLine* self, uint32_t* value);
    int32_t (*setFlag)(qcIIOLine* self, uint8_t flag);
    int32_t (*enabled)(qcIIOLine* self, uint32_t* enabled);
    int32_t (*flag)(qcIIOLine* self, uint32_t* flag);
    int32_t (*level)(qcIIOLine* self, uint32_t* level);
    int32_t (*setLevel)(qcIIOLine* self, uint8_t level);
    int32_t (*command)(qcIIOLine* self, uint8_t a, uint8_t value, uint8_t c);
    int32_t (*startMode)(qcIIOLine* self, uint32_t mode, uint32_t* flag);
    int32_t (*endMode)(qcIIOLine* self, uint32_t mode);
    int32_t (*attachSemaphore)(qcIIOLine* self, q_DriverHandle semaphore, uint32_t mode);
    int32_t (*detachSemaphore)(qcIIOLine* self, q_DriverHandle semaphore, uint32_t mode);
    ///@}
};
qmDriverCommonSlotsPinned(qcIIOLine);
qmDriverSlot(qcIIOLine, value, 3);
qmDriverSlot(qcIIOLine, setFlag, 4);
qmDriverSlot(qcIIOLine, enabled, 5);
qmDriverSlot(qcIIOLine, flag, 6);
qmDriverSlot(qcIIOLine, level, 7);
qmDriverSlot(qcIIOLine, setLevel, 8);
qmDriverSlot(qcIIOLine, command, 9);
qmDriverSlot(qcIIOLine, startMode, 10);
qmDriverSlot(qcIIOLine, endMode, 11);
qmDriverSlot(qcIIOLine, attachSemaphore, 12);
qmDriverSlot(qcIIOLine, detachSemaphore, 13);
qmDriverTableSize(qcIIOLine, 14);

/** 80, IO configuration code (of 23, asked per use): 3 installs a configuration code. */
qmDriverInterface(qcIIOConfigCode) struct qcIIOConfigCode_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIIOConfigCode) int32_t (*setCode)(qcIIOConfigCode* self, uint32_t code);
    ///@}
};
qmDriverCommonSlotsPinned(qcIIOConfigCode);
qmDriverSlot(qcIIOConfigCode, setCode, 3);
qmDriverTableSize(qcIIOConfigCode, 4);

/** Feature names and values travel as narrow, zero-terminated texts of at most 255 bytes. */
enum { qeDriverFeatureTextBytes = 256 };

/** 103, named features of a camera (of a board interface): 3 execute a feature; 4 its value: the
 * size is 256 on entry and the driver writes a zero-terminated text into the 256-byte buffer;
 * 5 set its value. */
qmDriverInterface(qcINamedFeatures) struct qcINamedFeatures_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcINamedFeatures)
        int32_t (*execute)(qcINamedFeatures* self, const char* name);
    int32_t (*value)(qcINamedFeatures* self, const char* name, uint32_t* size, char* buffer);
    int32_t (*setValue)(qcINamedFeatures* self, const char* name, const char* value);
    ///@}
};
qmDriverCommonSlotsPinned(qcINamedFeatures);
qmDriverSlot(qcINamedFeatures, execute, 3);
qmDriverSlot(qcINamedFeatures, value, 4);
qmDriverSlot(qcINamedFeatures, setValue, 5);
qmDriverTableSize(qcINamedFeatures, 6);

/** 113, the frame grabber's named features (of 23): 3 entry `index` of a feature's list and 5 of
 * its second list, into a buffer of 256 units (no count; a failure ends the list); 4 its type
 * (1 to 7); 6 its text of an index, into 256 units. The library reads at most
 * qeDriverMaxFeatureEntries entries of a list. */
enum { qeDriverMaxFeatureEntries = 4096 };
/// The named features of a frame grabber: entries, types and values of a feature by name, as UTF-16
/// or UTF-8 texts; at most qeDriverMaxFeatureEntries entries of a list are read.
qmDriverInterface(qcIFrameGrabberFeatures) struct qcIFrameGrabberFeatures_Table {
    /// The entries from 3 on, in order: the table's description says what each does.
    ///@{
    qmDriverCommonSlots(qcIFrameGrabberFeatures)
        int32_t (*entry)(qcIFrameGrabberFeatures* self, const char* name, uint32_t index,
                         char16_t* buffer);
    int32_t (*type)(qcIFrameGrabberFeatures* self, const char* name, int32_t* type);
    int32_t (*entry2)(qcIFrameGrabberFeatures* self, const char* name, uint32_t index,
                      char16_t* buffer);
    int32_t (*text)(qcIFrameGrabberFeatures* self, const char* name, uint32_t index,
                    char16_t* buffer);
    ///@}
};
qmDriverCommonSlotsPinned(qcIFrameGrabberFeatures);
qmDriverSlot(qcIFrameGrabberFeatures, entry, 3);
qmDriverSlot(qcIFrameGrabberFeatures, type, 4);
qmDriverSlot(qcIFrameGrabberFeatures, entry2, 5);
qmDriverSlot(qcIFrameGrabberFeatures, text, 6);
qmDriverTableSize(qcIFrameGrabberFeatures, 7);

qmDriverStaticAssert(sizeof(char16_t) == 2 && sizeof(int32_t) == 4 && sizeof(double) == 8,
                     "driver texts are UTF-16, results 32-bit, timeouts IEEE doubles");

#ifdef __cplusplus
}
#endif

#endif
