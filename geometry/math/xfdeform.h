/// \file
/// The deformation transform: a thin-plate spline fitted to point pairs (sources fromPoints,
/// targets toPoints, a smoothness and per-pair use flags), owned through one numeric spline.
///
/// An inverse (and a copy of one) is stale until first used: its first map, linearity test or
/// approximation solves it in place. Mapping is a read that handles share across threads, so
/// while the spline is stale every read of it runs under the transform's lock; a solved spline
/// is read without one. The setters (update, loading) change the object without a lock, as on
/// every transform that is not yet handed out.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <tqx/geometry/math/xflinear.h>
#include <tqx/numeric/qn_tps.h>

/// A thin-plate spline 2D transform that takes each source point onto its target, with a smoothness
/// (0: exact). A program makes one from the point pairs, from a numeric spline, or loads one from
/// an archive; inverse() gives the spline of the exchanged pairs.
class qc2XformDeform : public qc2XformBase {
  public:
    /// The empty spline: no points, the identity.
    qc2XformDeform();
    /// A copy of the spline, solved or stale as the other is.
    qc2XformDeform(const qc2XformDeform& other);
    /// A copy of a numeric spline (the numeric adapters build one from a numeric object).
    explicit qc2XformDeform(const qn_ThinPlateSpline& spline);
    /// The spline that takes fromPoints[i] onto toPoints[i]. qc2XformDeformDefs::BadParams for
    /// vectors of different lengths, a smoothness that is not >= 0, or fewer than 3 pairs.
    qc2XformDeform(const std::vector<qc2Vect>& toPoints, const std::vector<qc2Vect>& fromPoints,
                   double smoothness);
    ~qc2XformDeform() override;
    qc2XformDeform& operator=(const qc2XformDeform&) = delete;

    /// New targets and use flags (non-zero: the pair is used) for a transform that has its
    /// precomputed solution; sources and smoothness stay. A failed check leaves it unchanged.
    void update(const std::vector<qc2Vect>& toPoints, const std::vector<int>& corr);

    qc2Vect mapPoint(const qc2Vect& p) const override;
    /// The spline's many-points map over the whole list, with the same values as mapPoint.
    void mapPoints(const std::vector<qc2Vect>& in, std::vector<qc2Vect>& out) const override;
    bool isLinear() const override;
    qc2XformLinear linearApprox(const qc2Vect& p) const override;
    /// The generic composition: a composed transform of two clones.
    qc2XformHandle compose(const qc2XformBase& other) const override;
    /// The spline of the exchanged pairs, stale until first used.
    qc2XformHandle inverse() const override;
    qc2XformHandle clone() const override;
    int archive(qcArchive& a) override;
    void archiveBody(qcArchive& a, q_UInt8 version) override;

    /// The stored values, for inspection.
    double smoothness() const;
    /// The target points, in order.
    std::vector<qc2Vect> toPoints() const;
    /// The source points, in order.
    std::vector<qc2Vect> fromPoints() const;
    /// The use flags, one per pair: 0 leaves the pair out of the fit.
    std::vector<int> corr() const;
    /// Whether update may run (a solution from the sources is at hand).
    bool hasPrecomputedSolution() const;

    /// Runs f on the spline: without a lock when it is solved, else under the lock, after which
    /// the solved state is taken again (f may have solved it). For the numeric adapters.
    template <class F>
    decltype(auto) withSpline(F&& f) const {
        if (solved_.load(std::memory_order_acquire)) return f(*spline_);
        const std::lock_guard<std::mutex> hold(lock_);
        struct Refresh {
            const qc2XformDeform& x;
            ~Refresh() { x.solved_.store(x.spline_->valid != 0, std::memory_order_release); }
        } refresh{*this};
        return f(*spline_);
    }

  private:
    void archiveFields(qcArchive& a);
    void noteState() noexcept { solved_.store(spline_->valid != 0, std::memory_order_release); }

    qn_ThinPlateSpline* spline_ = nullptr;
    mutable std::mutex lock_;
    mutable std::atomic<bool> solved_{true};
};
