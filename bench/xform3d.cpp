// 3D transform objects of the numeric library against Eigen and plain loops: mapping a million
// points through a rigid motion (general, rotation only, translation only), a rotation and a
// three-step composed chain, and converting rotation matrices to quaternions and back. Then the
// 3D transform classes over the same million points against the numeric routines they call
// (and the identity rigid transform against memcpy of the bytes). Prints the time ratios at the
// end (above 1: the library is slower).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <tqx/geometry/xform3d/xflin3d.h>
#include <tqx/geometry/xform3d/xfrig3d.h>
#include <tqx/geometry/xform3d/xfrot3d.h>
#include <tqx/numeric/qn_quaternion.h>
#include <tqx/numeric/qn_rigid3d.h>
#include <tqx/numeric/qn_xform3d.h>

#include "ratio_reporter.h"

#if defined(TQX_BENCH_HAVE_EIGEN)
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif

namespace {

// The 1M and 1k in the benchmark names are fixed text, so changing kPoints or kMatrices changes
// the work done but not the names it is reported under.
constexpr int kPoints = 1000000;
constexpr int kMatrices = 1000;

// The same n and seed give the same points again. The map benchmarks all pass kPoints and seed 1,
// directly or through randomVects and eigenPoints, so the compared times belong to identical
// input.
std::vector<qn_Vec3> randomPoints(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-100.0, 100.0);
    std::vector<qn_Vec3> p(static_cast<std::size_t>(n));
    for (qn_Vec3& v : p) v = {d(gen), d(gen), d(gen)};
    return p;
}

// Builds the rows with Rodrigues' formula for an angle in radians. For the axis (0, 0, 1) and a
// quarter turn, c = 0, s = 1 and v = 1, which gives {0, -1, 0, 1, 0, 0, 0, 0, 1} and takes (1, 0,
// 0) to (0, 1, 0).
qn_Mat3 rotationAbout(double ax, double ay, double az, double angle) {
    // The axis may have any length but zero: (0, 0, 0) would divide by zero and fill the matrix
    // with NaN.
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n, ay /= n, az /= n;
    const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
    return {c + ax * ax * v,      ax * ay * v - az * s, ax * az * v + ay * s,
            ay * ax * v + az * s, c + ay * ay * v,      ay * az * v - ax * s,
            az * ax * v - ay * s, az * ay * v + ax * s, c + az * az * v};
}

const qn_Mat3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Computed at program start. It has to stay above kMotions, which copies it, because objects at
// namespace scope in one source file are initialised in the order of their definitions.
const qn_Mat3 kRotation = rotationAbout(1, 2, 3, 0.7);

// The motions measured: {rotation, translation}.
struct Motion {
    const char* name;
    qn_Mat3 r;
    qn_Vec3 t;
};
// The order counts: entry 0 is also the rigid step of the chain and of the class benchmarks, and
// entry 1 serves as the plain peer of RotationMap1M. The zero translation and the identity matrix
// are what plainMap tests to choose its loop.
const Motion kMotions[] = {{"RigidMap1M", kRotation, {1, -2, 3}},
                           {"RigidRotOnlyMap1M", kRotation, {0, 0, 0}},
                           {"RigidTransOnlyMap1M", kIdentity, {1, -2, 3}}};

// Gives names such as "RigidMap1M/tqx/1". The middle part has to be one of the peer keys listed in
// main for every implementation that the library is compared with.
std::string label(const char* op, const char* impl) {
    return std::string(op) + "/" + impl + "/1";
}

// SkipWithError marks the run as failed but does not leave the caller's range-for loop, so the
// remaining iterations still run.
void check(qk_Status st, benchmark::State& state) {
    if (qk_failed(st)) state.SkipWithError("numeric routine failed");
}

// Owns one handle.
struct Handle {
    // Filled through its address by the make functions. A copied Handle would hold the same value
    // and release it a second time, so handles are passed on by address.
    qk_Handle h = nullptr;
    ~Handle() { qk_handleRelease(&h); }
};

// Sets up the transform on the stack and clones it into *out, so the handle does not depend on the
// local object. The caller has to release it.
void makeRigid(const Motion& m, qk_Handle* out) {
    qn_Rigid3d rigid;
    qn_rigid3dInit(&rigid);
    qn_rotation3dSetMatrix(&rigid.rotation, &m.r);
    qn_rigid3dSetRotation(&rigid, &rigid.rotation);
    qn_rigid3dSetTranslation(&rigid, &m.t);
    qn_xform3dCloneObject(&rigid.base, out);
}

// Makes a plain rotation object, not a rigid one with zero translation as makeRigid does for
// kMotions[1]. RotationMap1M and RigidRotOnlyMap1M thus time the same mapping through two kinds of
// object.
void makeRotation(qk_Handle* out) {
    qn_Rotation3d rotation;
    qn_rotation3dInit(&rotation);
    qn_rotation3dSetMatrix(&rotation, &kRotation);
    qn_xform3dCloneObject(&rotation.base, out);
}

// rigid after plain after rotation.
void makeChain(qk_Handle* out) {
    // All four handles are released on return; only *out is left to the caller.
    Handle rigid, plain, rotation, two;
    makeRigid(kMotions[0], &rigid.h);
    // The translation comes first, then the matrix by rows: p becomes 2p + (0.5, 0, 0). plainChain
    // and eigenChain repeat these numbers and have to change with them.
    const qn_Affine3 scale = {0.5, 0, 0, {2, 0, 0, 0, 2, 0, 0, 0, 2}};
    qn_xform3dCreateAffine(&plain.h, &scale);
    makeRotation(&rotation.h);
    // The second argument acts first. The origin stays put under the rotation, moves to (0.5, 0,
    // 0) under the scale, and the rigid motion composed on the next line takes it to about (1.39,
    // -1.72, 2.85).
    qn_xform3dComposeObjects(qn_xform3dObject(&plain.h), qn_xform3dObject(&rotation.h), &two.h);
    qn_xform3dComposeObjects(qn_xform3dObject(&rigid.h), qn_xform3dObject(&two.h), out);
}

void tqxMap(benchmark::State& state, qk_Handle* handle) {
    const std::vector<qn_Vec3> in = randomPoints(kPoints, 1);
    std::vector<qn_Vec3> out(in.size());
    for (auto _ : state) {
        check(qn_xform3dMapPoints(handle, kPoints, in.data(), out.data()), state);
        // This and the clobber below make the compiler treat the output as read, so it cannot drop
        // the stores of an iteration whose results nobody uses. The other benchmarks need the pair
        // for the same reason.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void plainMotion(const qn_Mat3& r, const qn_Vec3& t, const qn_Vec3* in, qn_Vec3* out, int n) {
    for (int i = 0; i < n; ++i) {
        // The whole point is taken before out[i] is written, so in and out may be the same array;
        // plainChain relies on this.
        const qn_Vec3 p = in[i];
        out[i] = {r.m00 * p.x + r.m01 * p.y + r.m02 * p.z + t.x,
                  r.m10 * p.x + r.m11 * p.y + r.m12 * p.z + t.y,
                  r.m20 * p.x + r.m21 * p.y + r.m22 * p.z + t.z};
    }
}

// The case is worked out once, before timing starts. A motion with neither rotation nor
// translation would set both flags and take the translation loop, which is tested first.
void plainMap(benchmark::State& state, const Motion* m) {
    const std::vector<qn_Vec3> in = randomPoints(kPoints, 1);
    std::vector<qn_Vec3> out(in.size());
    const bool rotationOnly = m->t.x == 0 && m->t.y == 0 && m->t.z == 0;
    // Three elements are enough for a rotation matrix: its rows have length 1, so a 1 at m00 and
    // at m11 forces the rest to be the identity. For other matrices the test would not hold, as
    // diag(1, 1, 5) passes it too.
    const bool translationOnly = m->r.m00 == 1 && m->r.m11 == 1 && m->r.m01 == 0;
    for (auto _ : state) {
        // The loop a caller would write for this case.
        if (translationOnly) {
            for (int i = 0; i < kPoints; ++i)
                out[i] = {in[i].x + m->t.x, in[i].y + m->t.y, in[i].z + m->t.z};
        } else if (rotationOnly) {
            plainMotion(m->r, {0, 0, 0}, in.data(), out.data(), kPoints);
        } else {
            plainMotion(m->r, m->t, in.data(), out.data(), kPoints);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// Walks the million points three times per iteration, the second and third time in place, in the
// order that makeChain composes: rotation, scale, rigid motion.
void plainChain(benchmark::State& state) {
    const std::vector<qn_Vec3> in = randomPoints(kPoints, 1);
    std::vector<qn_Vec3> out(in.size());
    const qn_Mat3 scale = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    for (auto _ : state) {
        plainMotion(kRotation, {0, 0, 0}, in.data(), out.data(), kPoints);
        plainMotion(scale, {0.5, 0, 0}, out.data(), out.data(), kPoints);
        plainMotion(kMotions[0].r, kMotions[0].t, out.data(), out.data(), kPoints);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void tqxQuaternionRoundTrip(benchmark::State& state) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<qn_Mat3> m(kMatrices), back(kMatrices);
    // The angle lies between -3 and 3 radians, just short of a half turn (about 3.14). Seed 3 and
    // this expression are repeated in eigenQuaternionRoundTrip, so a change here belongs there
    // too.
    for (qn_Mat3& r : m) r = rotationAbout(d(gen), d(gen), d(gen), 3.0 * d(gen));
    for (auto _ : state) {
        for (int i = 0; i < kMatrices; ++i) {
            qn_Quaternion q;
            qn_matrixToQuaternion(&m[i], &q);
            qn_quaternionToMatrix(&q, &back[i]);
        }
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
}

#if defined(TQX_BENCH_HAVE_EIGEN)
Eigen::Matrix3d toEigen(const qn_Mat3& r) {
    Eigen::Matrix3d m;
    // Eigen's comma initialiser fills row by row whatever the storage order, so the elements are
    // listed as they stand in qn_Mat3.
    m << r.m00, r.m01, r.m02, r.m10, r.m11, r.m12, r.m20, r.m21, r.m22;
    return m;
}

Eigen::Matrix3Xd eigenPoints() {
    const std::vector<qn_Vec3> in = randomPoints(kPoints, 1);
    // One point per column: Eigen stores columns contiguously by default, so the coordinates of a
    // point lie side by side as they do in an array of qn_Vec3.
    Eigen::Matrix3Xd p(3, kPoints);
    for (int i = 0; i < kPoints; ++i) p.col(i) << in[i].x, in[i].y, in[i].z;
    return p;
}

// r has to be a true rotation. Eigen does not check the matrix assigned to linear(), yet the
// Isometry mode lets it assume one, for example when it inverts by transposing.
Eigen::Isometry3d isometry(const qn_Mat3& r, const qn_Vec3& t) {
    Eigen::Isometry3d iso = Eigen::Isometry3d::Identity();
    iso.linear() = toEigen(r);
    iso.translation() << t.x, t.y, t.z;
    return iso;
}

void eigenMap(benchmark::State& state, const Motion* m) {
    const Eigen::Matrix3Xd in = eigenPoints();
    Eigen::Matrix3Xd out(3, kPoints);
    const Eigen::Isometry3d iso = isometry(m->r, m->t);
    for (auto _ : state) {
        out.noalias() = iso * in;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void eigenRotation(benchmark::State& state) {
    const Eigen::Matrix3Xd in = eigenPoints();
    Eigen::Matrix3Xd out(3, kPoints);
    const Eigen::Matrix3d r = toEigen(kRotation);
    for (auto _ : state) {
        // noalias() lets Eigen write the product straight into out, which is allowed because in
        // and out are separate matrices.
        out.noalias() = r * in;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void eigenChain(benchmark::State& state) {
    const Eigen::Matrix3Xd in = eigenPoints();
    Eigen::Matrix3Xd out(3, kPoints);
    const Eigen::Isometry3d rot = isometry(kRotation, {0, 0, 0});
    Eigen::Affine3d scale = Eigen::Affine3d::Identity();
    scale.linear() *= 2.0;
    // Assigned directly, the shift stays 0.5. Eigen's translate() would apply it before the
    // doubling and make it 1.
    scale.translation() << 0.5, 0, 0;
    const Eigen::Isometry3d rigid = isometry(kMotions[0].r, kMotions[0].t);
    for (auto _ : state) {
        out.noalias() = rot * in;
        // Here out stands on both sides, so noalias() must not be added: the product has to be
        // complete before out is overwritten.
        out = scale * out;
        out = rigid * out;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void eigenQuaternionRoundTrip(benchmark::State& state) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<Eigen::Matrix3d> m(kMatrices), back(kMatrices);
    for (Eigen::Matrix3d& r : m) r = toEigen(rotationAbout(d(gen), d(gen), d(gen), 3.0 * d(gen)));
    for (auto _ : state) {
        // Eigen's toRotationMatrix requires a unit quaternion, hence the normalising step, which
        // is part of the measured time.
        for (int i = 0; i < kMatrices; ++i)
            back[i] = Eigen::Quaterniond(m[i]).normalized().toRotationMatrix();
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
}
#endif

// Registration only stores the addresses of these handles, and the benchmarks run later from main.
// They therefore live at namespace scope and are released after main returns.
Handle gMotions[3], gRotation, gChain;

void registerAll() {
    for (int i = 0; i < 3; ++i) {
        const Motion* m = &kMotions[i];
        makeRigid(*m, &gMotions[i].h);
        benchmark::RegisterBenchmark(label(m->name, "tqx").c_str(), tqxMap, &gMotions[i].h)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(label(m->name, "plain").c_str(), plainMap, m)
            ->Unit(benchmark::kMillisecond);
#if defined(TQX_BENCH_HAVE_EIGEN)
        benchmark::RegisterBenchmark(label(m->name, "eigen").c_str(), eigenMap, m)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    makeRotation(&gRotation.h);
    benchmark::RegisterBenchmark(label("RotationMap1M", "tqx").c_str(), tqxMap, &gRotation.h)
        ->Unit(benchmark::kMillisecond);
    // The zero translation of kMotions[1] sends plainMap into its rotation loop, so this row times
    // the same code as the plain row of RigidRotOnlyMap1M.
    benchmark::RegisterBenchmark(label("RotationMap1M", "plain").c_str(), plainMap, &kMotions[1])
        ->Unit(benchmark::kMillisecond);
    makeChain(&gChain.h);
    benchmark::RegisterBenchmark(label("ChainMap1M", "tqx").c_str(), tqxMap, &gChain.h)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(label("ChainMap1M", "plain").c_str(), plainChain)
        ->Unit(benchmark::kMillisecond);
    // Keeps the default unit, nanoseconds, while the maps over a million points report
    // milliseconds.
    benchmark::RegisterBenchmark(label("QuatRoundTrip1k", "tqx").c_str(), tqxQuaternionRoundTrip);
#if defined(TQX_BENCH_HAVE_EIGEN)
    benchmark::RegisterBenchmark(label("RotationMap1M", "eigen").c_str(), eigenRotation)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(label("ChainMap1M", "eigen").c_str(), eigenChain)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(label("QuatRoundTrip1k", "eigen").c_str(),
                                 eigenQuaternionRoundTrip);
#endif
}

// --- The 3D transform classes ------------------------------------------------------------------

const qn_Affine3 kAffine = {1, -2, 3, {1.5, 0.2, 0, -0.3, 0.9, 0.1, 0, 0.4, 1.2}};

// Converts the output of randomPoints, so the class benchmarks see the same coordinates as the
// numeric ones.
std::vector<qc3Vect> randomVects(int n, unsigned seed) {
    const std::vector<qn_Vec3> p = randomPoints(n, seed);
    std::vector<qc3Vect> out;
    out.reserve(p.size());
    for (const qn_Vec3& v : p) out.emplace_back(v.x, v.y, v.z);
    return out;
}

// Takes the same steps as makeRigid, but the result is wrapped in a class object held by the
// returned handle.
qc3DXformHandle classRigid(const Motion& m) {
    qn_Rigid3d rigid;
    qn_rigid3dInit(&rigid);
    qn_rotation3dSetMatrix(&rigid.rotation, &m.r);
    qn_rigid3dSetRotation(&rigid, &rigid.rotation);
    qn_rigid3dSetTranslation(&rigid, &m.t);
    return new qc3DXformRigid(rigid);
}

qc3DXformHandle classRotation() {
    qn_Rotation3d rotation;
    qn_rotation3dInit(&rotation);
    qn_rotation3dSetMatrix(&rotation, &kRotation);
    return new qc3DRotation(rotation);
}

// The class's mapPoints over a million qc3Vect.
void classMap(benchmark::State& state, const qc3DXformBase* x) {
    const std::vector<qc3Vect> in = randomVects(kPoints, 1);
    std::vector<qc3Vect> out(in.size());
    for (auto _ : state) {
        x->mapPoints(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// The numeric routine `map` over the same points, as raw arrays.
template <class Map>
void numericMap(benchmark::State& state, Map map) {
    const std::vector<qn_Vec3> in = randomPoints(kPoints, 1);
    std::vector<qn_Vec3> out(in.size());
    for (auto _ : state) {
        // The callable has to return a qk_Status. Its type is a template parameter, so the
        // compiler can inline the call.
        check(map(in.data(), out.data()), state);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void memcpyPoints(benchmark::State& state) {
    const std::vector<qc3Vect> in = randomVects(kPoints, 1);
    std::vector<qc3Vect> out(in.size());
    for (auto _ : state) {
        // The cast to void* keeps compilers such as GCC from warning about a raw byte copy over a
        // class type.
        std::memcpy(static_cast<void*>(out.data()), in.data(), in.size() * sizeof(qc3Vect));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// The registered benchmarks keep raw pointers into these objects, so the handles must not be
// reassigned once registerClasses has run.
qc3DXformHandle gClassRigid, gClassRotation, gClassLinear, gClassIdentity, gClassComposed;

void registerClasses() {
    gClassRigid = classRigid(kMotions[0]);
    gClassRotation = classRotation();
    gClassLinear = new qc3DXformLinear(kAffine);
    gClassIdentity = new qc3DXformRigid();
    // The linear transform after the rigid one.
    gClassComposed = gClassLinear->compose(*gClassRigid);
    // The numeric peers run on the very core of the class object, so both sides map with the same
    // data. A wrong type would throw std::bad_cast here, as the cast is to a reference.
    const auto* rigid = &dynamic_cast<const qc3DXformRigid&>(*gClassRigid).core();
    const auto* rotation = &dynamic_cast<const qc3DRotation&>(*gClassRotation).core();
    const auto reg = [](const char* op, const char* impl, auto body) {
        benchmark::RegisterBenchmark(label(op, impl).c_str(), body)->Unit(benchmark::kMillisecond);
    };
    const auto mapWith = [](const qc3DXformHandle& x) {
        // Copies the raw pointer out of the handle; capturing x by reference would tie the
        // benchmark to a parameter that is gone when it runs.
        return [p = x.get()](benchmark::State& state) { classMap(state, p); };
    };
    reg("RigidClassMap1M", "tqx", mapWith(gClassRigid));
    // Both lambdas capture the pointer by value, because the local variable rigid no longer exists
    // when the benchmark runs.
    reg("RigidClassMap1M", "numeric", [rigid](benchmark::State& state) {
        numericMap(state, [rigid](const qn_Vec3* in, qn_Vec3* out) {
            return qn_rigid3dMapPoints(rigid, kPoints, in, out);
        });
    });
    reg("RotationClassMap1M", "tqx", mapWith(gClassRotation));
    reg("RotationClassMap1M", "numeric", [rotation](benchmark::State& state) {
        numericMap(state, [rotation](const qn_Vec3* in, qn_Vec3* out) {
            return qn_rotation3dMapPoints(rotation, kPoints, in, out);
        });
    });
    reg("LinearClassMap1M", "tqx", mapWith(gClassLinear));
    reg("LinearClassMap1M", "numeric", [](benchmark::State& state) {
        numericMap(state, [](const qn_Vec3* in, qn_Vec3* out) {
            return qn_affine3MapPoints(&kAffine, kPoints, in, out);
        });
    });
    reg("IdentityRigidMap1M", "tqx", mapWith(gClassIdentity));
    reg("IdentityRigidMap1M", "memcpy", memcpyPoints);
    reg("ComposedClassMap1M", "tqx", mapWith(gClassComposed));
    reg("ComposedClassMap1M", "numeric", [rigid](benchmark::State& state) {
        numericMap(state, [rigid](const qn_Vec3* in, qn_Vec3* out) {
            const qk_Status st = qn_rigid3dMapPoints(rigid, kPoints, in, out);
            // Works in place on the output of the rigid step, the same order as gClassComposed. If
            // the first step fails, its status is returned and the second is skipped.
            return qk_failed(st) ? st : qn_affine3MapPoints(&kAffine, kPoints, out, out);
        });
    });
}

}  // namespace

namespace {

// [x, x] over [x, x] ... over one rigid step, 23 levels, where the two places of a level are two
// clones sharing the elements of the level below: walking it passes 2^24 transforms, yet it
// holds 47. Its inverse is set against the inverse of an unshared list of as many ("flat").
constexpr int kSharedDepth = 23;

void registerSharedLists() {
    // These are static because the benchmarks registered below get raw pointers and run after this
    // function has returned.
    static const qc3DXformHandle step = classRigid(kMotions[0]);
    static const qc3DXformHandle shared = [] {
        qc3DXformHandle x = step;
        // Each round doubles the rigid steps met on a full walk: 2, 4, 8, and 2^23 = 8,388,608
        // after 23 rounds. An inverse that treated every place separately would invert the same
        // step that often.
        for (int i = 0; i < kSharedDepth; ++i) x = qf_compose3DGeneric(*x, *x);
        return x;
    }();
    static const qc3DXformHandle flat = [] {
        auto* c = new qc3DXformComposed(*step);
        // Owns the list from the start, so it is freed if an append throws; c stays in use for its
        // concrete type, which has append.
        const qc3DXformHandle held(c);
        // Starts at 1 because the constructor was already given the first step: 46 appends make 47
        // elements.
        for (int i = 1; i < 2 * kSharedDepth + 1; ++i) c->append(*step);
        return held;
    }();
    const auto inverse = [](benchmark::State& state, const qc3DXformBase* x) {
        // The temporary handle lives to the end of the statement, so get() stays valid there.
        // Destroying the inverse is part of the measured time.
        for (auto _ : state) benchmark::DoNotOptimize(x->inverse().get());
    };
    const std::string depth = std::to_string(kSharedDepth);
    benchmark::RegisterBenchmark(("SharedInverse/tqx/" + depth).c_str(), inverse, shared.get());
    benchmark::RegisterBenchmark(("SharedInverse/flat/" + depth).c_str(), inverse, flat.get());
}

}  // namespace

// Registration has to come first, as runBenchmarks works on what is registered by then. In a build
// without Eigen, the callback notes the missing peer.
int main(int argc, char** argv) {
    registerAll();
    registerClasses();
    registerSharedLists();
    return runBenchmarks(argc, argv,
                         {{"eigen", "vs eigen"},
                          {"plain", "vs plain loop"},
                          {"numeric", "vs numeric routine"},
                          {"memcpy", "vs memcpy"},
                          {"flat", "vs unshared list"}},
                         [] {
#if !defined(TQX_BENCH_HAVE_EIGEN)
                             noteMissingPeer("Eigen 3");
#endif
                         });
}
