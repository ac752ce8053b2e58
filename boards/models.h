/// \file
/// The frame-grabber models: driver boards that announce a model interface, each with parallel
/// IO over the lines of its driver and a default IO configuration, and the Rook, which has none.
///
/// A frame-grabber model speaks to its driver through its model interface: the board part is
/// built over it (so the board's frame grabber asks it for 23 and 116) and the model keeps a
/// reference of its own. The loader's board interface is released once the model is made. The
/// lines come into being with the board's implementation, which also sends the driver the
/// model's default configuration code.
#pragma once

#include <tqx/boards/parallelio.h>
#include <tqx/boards/unknownfg.h>

/// A driver board with parallel IO over its model interface.
class qc_PIOBoard : public qcUnknownFG, public qcUnknownPIO {
  public:
    /// Takes over the record and one reference of the model interface, and keeps a second one.
    qc_PIOBoard(qc_BoardRecord* record, qcIUnknown* modelInterface, q_UInt32 defaultCode);
    ~qc_PIOBoard() override;

    /// Deletes the lines, releases the model interface, then the driver-backed board's release.
    void releaseDriver() override;
    qcIUnknown* modelInterface() const noexcept { return model_.get(); }
    /// The IO configuration code the board starts with.
    q_UInt32 defaultCode() const noexcept { return defaultCode_; }

  protected:
    /// The loader's frame grabber, once its lines are made and the default code is sent.
    qc_FrameGrabber* createImplementation() override;
    void frameGrabberImplementation() override { implementation(); }

  private:
    qcDriverRef<qcIUnknown> model_;
    q_UInt32 defaultCode_;
};

#define qmPIOModel(Name)                                                        \
    class Name : public qc_PIOBoard {                                           \
      public:                                                                   \
        Name(qc_BoardRecord* record, qcIUnknown* modelInterface, q_UInt32 code) \
            : qc_PIOBoard(record, modelInterface, code) {}                      \
    };
qmPIOModel(qcEgretC) qmPIOModel(qcEgretM) qmPIOModel(qcEgretL) qmPIOModel(qcPlover)
    qmPIOModel(qcHeron) qmPIOModel(qcWrenL)
#undef qmPIOModel

    /// Finch and Lark remember whether their model interface offers the option interface 117.
    class qc_FinchLarkBoard : public qc_PIOBoard {
  public:
    qc_FinchLarkBoard(qc_BoardRecord* record, qcIUnknown* modelInterface, q_UInt32 code);
    bool hasOption() const noexcept {
        return option_;
    }

  private:
    bool option_;
};
/// A Finch parallel-IO board: qc_PIOBoard under the model's own name, which remembers whether its
/// driver offers the option interface (hasOption). qcBoard::get gives it as a board.
class qcFinch : public qc_FinchLarkBoard {
  public:
    using qc_FinchLarkBoard::qc_FinchLarkBoard;
};
/// A Lark parallel-IO board: qc_PIOBoard under the model's own name, which remembers whether its
/// driver offers the option interface (hasOption). qcBoard::get gives it as a board.
class qcLark : public qc_FinchLarkBoard {
  public:
    using qc_FinchLarkBoard::qc_FinchLarkBoard;
};

/// The Kite keeps interfaces 74, 87 and 90 of its model interface; all go with its driver.
class qcKite : public qc_PIOBoard {
  public:
    qcKite(qc_BoardRecord* record, qcIUnknown* modelInterface, q_UInt32 code);
    ~qcKite() override;
    void releaseDriver() override;

  private:
    qcDriverRef<qcIUnknown> aux74_, aux87_, aux90_;
};

/// No parallel IO: the board interface with its interface 42.
class qcRook : public qcUnknownFG {
  public:
    qcRook(qc_BoardRecord* record, qcIUnknown* boardInterface);
    ~qcRook() override;
    void releaseDriver() override;

  private:
    qcDriverRef<qcIUnknown> rook_;
};

/// The factories: each claims a board that offers its interface (taking over the record and the
/// board interface) or declines with null, leaving both to the caller.
qcUnknownFG* qf_makeEgretBoard(qc_BoardRecord* record, qcIUnknown* boardInterface);
qcUnknownFG* qf_makeEgretLBoard(qc_BoardRecord* record, qcIUnknown* boardInterface);
qcUnknownFG* qf_makePloverBoard(qc_BoardRecord* record, qcIUnknown* boardInterface);
qcUnknownFG* qf_makeHeronBoard(qc_BoardRecord* record, qcIUnknown* boardInterface);
qcUnknownFG* qf_makeFinchLarkWrenBoard(qc_BoardRecord* record, qcIUnknown* boardInterface);
qcUnknownFG* qf_makeRookBoard(qc_BoardRecord* record, qcIUnknown* boardInterface);
qcUnknownFG* qf_makeKiteBoard(qc_BoardRecord* record, qcIUnknown* boardInterface);
