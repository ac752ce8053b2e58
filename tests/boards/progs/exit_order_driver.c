/* A driver module in plain C11, built against the driver header alone and linking the library
 * only for its semaphore calls, as an outside driver would. Its destructor function records how
 * many references the library still held, and every call that arrives after it is recorded too:
 * at any process end the library must have released everything first.
 * The record goes to the file named by TQX_EXIT_DRIVER_LOG. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tqx/boards/driver_interface.h>

/* One total for all five objects: give and AddRef raise it, Release lowers it. The counts returned
   to the library are therefore this total and not those of the object called. */
static int gHeld;      /* references handed out and not yet released */
static int gFinalised; /* the destructor function ran */
/* Created on the first entry and closed in finalise; zero means there is none. */
static q_DriverHandle gSemaphore;

/* Opens, appends and closes for each line with raw system calls, so nothing sits in a stdio buffer
   when the process ends. Without the variable, or when the open fails, the line is dropped
   silently. */
static void record(const char* line) {
    const char* path = getenv("TQX_EXIT_DRIVER_LOG");
    if (!path) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    ssize_t written = write(fd, line, strlen(line));
    (void)written;
    close(fd);
}

/* Called at the start of each interface operation. It does nothing until finalise has run; from
   then on a release of the root leaves "late call qcIUnknown.Release". */
static void arrived(const char* operation) {
    if (!gFinalised) return;
    char line[128];
    snprintf(line, sizeof line, "late call %s\n", operation);
    record(line);
}

/* Each interface is an object of its own: the table pointer, then nothing the library sees. */
typedef struct Object {
    /* Must stay the first member: the library gets the object's address as an interface pointer
       and finds the table there. */
    const void* table;
} Object;

/* Static objects, never freed when the count drops. Their tables are null until
   GetComponentInterface fills them in. */
static Object gRoot, gMain, gBoards, gBoard, gGrabber;

/* Each pointer handed out goes through here and counts as one reference that the caller must
   release. */
static qcIUnknown* give(Object* object) {
    ++gHeld;
    return (qcIUnknown*)object;
}

#define COMMON(I, answer)                                                    \
    static int32_t I##_get(qcIUnknown* self, qcIUnknown** out, int32_t id) { \
        (void)self;                                                          \
        arrived(#I ".GetInterface");                                         \
        *out = answer(id);                                                   \
        return 0;                                                            \
    }                                                                        \
    static int32_t I##_addRef(qcIUnknown* self) {                            \
        (void)self;                                                          \
        arrived(#I ".AddRef");                                               \
        return ++gHeld;                                                      \
    }                                                                        \
    static int32_t I##_release(qcIUnknown* self) {                           \
        (void)self;                                                          \
        arrived(#I ".Release");                                              \
        return --gHeld;                                                      \
    }

/* The root alone leads to both module interfaces. Those two answer only for their own id, so the
   library can't get from one to the other or back to the root through them. */
static qcIUnknown* rootAnswer(int32_t id) {
    switch (id) {
        case qeIIdUnknown:
            return give(&gRoot);
        case qeIIdModuleMain:
            return give(&gMain);
        case qeIIdModuleBoards:
            return give(&gBoards);
        default:
            return NULL;
    }
}
static qcIUnknown* mainAnswer(int32_t id) {
    return id == qeIIdModuleMain ? give(&gMain) : NULL;
}
static qcIUnknown* boardsAnswer(int32_t id) {
    return id == qeIIdModuleBoards ? give(&gBoards) : NULL;
}
static qcIUnknown* boardAnswer(int32_t id) {
    switch (id) {
        case qeIIdUnknown:
            return give(&gBoard);
        case qeIIdFrameGrabber:
            return give(&gGrabber);
        default:
            return NULL;
    }
}
static qcIUnknown* grabberAnswer(int32_t id) {
    return id == qeIIdFrameGrabber ? give(&gGrabber) : NULL;
}

COMMON(qcIUnknown, rootAnswer)
static const qcIUnknown_Table kRootTable = {qcIUnknown_get, qcIUnknown_addRef, qcIUnknown_release};

COMMON(qcIModuleMain, mainAnswer)
static int32_t mainReserved(qcIModuleMain* self) {
    (void)self;
    /* This function fills two slots of the table below, so a late call to either leaves the same
       line. */
    arrived("qcIModuleMain.reserved");
    return 0;
}
static int32_t mainLastError(qcIModuleMain* self, qcIUnknown** error) {
    (void)self;
    arrived("qcIModuleMain.lastError");
    *error = NULL;
    return 0;
}
/* The library calls by slot, so the initialisers must follow the field order of the table type in
   the driver header. */
static const qcIModuleMain_Table kMainTable = {qcIModuleMain_get,     qcIModuleMain_addRef,
                                               qcIModuleMain_release, mainReserved,
                                               mainReserved,          mainLastError};

COMMON(qcIModuleBoards, boardsAnswer)
static int32_t boardCount(qcIModuleBoards* self, uint32_t* count) {
    (void)self;
    arrived("qcIModuleBoards.boardCount");
    *count = 1;
    return 0;
}
static int32_t boardTypeName(qcIModuleBoards* self, uint32_t index, uint32_t* count,
                             char16_t* buffer) {
    static const char16_t kName[] = u"Exit Order Board";
    /* Counts the terminating zero: 16 characters plus one gives 17. */
    const uint32_t units = sizeof kName / sizeof kName[0];
    (void)self;
    (void)index;
    arrived("qcIModuleBoards.boardTypeName");
    /* A null buffer asks for the size only, and *count is read as a capacity only when there is a
       buffer. With room for fewer than 17 units nothing is copied, but the caller still learns the
       17 it needs. */
    if (buffer && *count >= units) memcpy(buffer, kName, sizeof kName);
    *count = units;
    return 0;
}
static int32_t boardInterface(qcIModuleBoards* self, qcIUnknown** board, uint32_t index) {
    (void)self;
    /* There is one board, so an index other than 0 gives NULL, takes no reference and still
       returns 0. */
    arrived("qcIModuleBoards.boardInterface");
    *board = index == 0 ? give(&gBoard) : NULL;
    return 0;
}
static const qcIModuleBoards_Table kBoardsTable = {qcIModuleBoards_get,     qcIModuleBoards_addRef,
                                                   qcIModuleBoards_release, boardCount,
                                                   boardTypeName,           boardInterface};

/* The board's own object answers 0 and 23, like the root. */
static int32_t board_get(qcIUnknown* self, qcIUnknown** out, int32_t id) {
    (void)self;
    arrived("board.GetInterface");
    *out = boardAnswer(id);
    return 0;
}
/* AddRef and Release are shared with the root, so late ones on the board are recorded under
   qcIUnknown; only its GetInterface has a name of its own. */
static const qcIUnknown_Table kBoardTable = {board_get, qcIUnknown_addRef, qcIUnknown_release};

COMMON(qcIFrameGrabber, grabberAnswer)
static int32_t grabberState(qcIFrameGrabber* self, int32_t* value) {
    (void)self;
    arrived("qcIFrameGrabber.state");
    *value = 0;
    return 0;
}
static int32_t grabberFormat(qcIFrameGrabber* self, const char16_t* format, int32_t* flag) {
    (void)self;
    (void)format;
    arrived("qcIFrameGrabber.format");
    *flag = 0;
    return 0;
}
static int32_t grabberCreateFifo(qcIFrameGrabber* self, qcIUnknown** fifo, const char16_t* format) {
    (void)self;
    (void)format;
    /* Fails with 1 and a null FIFO, where the grabber's state, format and flag operations return
       0. */
    arrived("qcIFrameGrabber.createFifo");
    *fifo = NULL;
    return 1;
}
static int32_t grabberFlag(qcIFrameGrabber* self, int32_t* flag) {
    (void)self;
    arrived("qcIFrameGrabber.flag");
    *flag = 0;
    return 0;
}
/* grabberFormat fills two slots, the fifth and the seventh, under one recorded name. */
static const qcIFrameGrabber_Table kGrabberTable = {
    qcIFrameGrabber_get, qcIFrameGrabber_addRef, qcIFrameGrabber_release, grabberState,
    grabberFormat,       grabberCreateFifo,      grabberFormat,           grabberFlag};

/* The tables must be in place before the root is handed out. A second call sets the same values
   again, keeps the existing semaphore and records another entry line. */
qmDriverExport qcIUnknown* GetComponentInterface(void) {
    gRoot.table = &kRootTable;
    gMain.table = &kMainTable;
    gBoards.table = &kBoardsTable;
    gBoard.table = &kBoardTable;
    gGrabber.table = &kGrabberTable;
    /* The library's semaphore calls: the reason this module links it. */
    if (!gSemaphore) gSemaphore = qf_driverCreateSemaphore(0, 1);
    record("entry\n");
    return give(&gRoot);
}

/* Runs when the module is unloaded or the process ends. held=0 means that the library gave
   everything back; held=3 would mean three references still out. The flag is set last, so only
   calls arriving after the record count as late. */
__attribute__((destructor)) static void finalise(void) {
    char line[64];
    if (gSemaphore) qf_driverCloseHandle(gSemaphore);
    gSemaphore = 0;
    snprintf(line, sizeof line, "finalised held=%d\n", gHeld);
    record(line);
    gFinalised = 1;
}
