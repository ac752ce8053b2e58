// Dense algebra of the numeric library against Eigen 3 (when the build found it) and against a
// plain triple loop: LU solve, inverse, SVD and the dense products. Prints the time ratios at
// the end (above 1: the library is slower).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/qn_lu.h>
#include <tqx/numeric/qn_matrix.h>
#include <tqx/numeric/qn_svd.h>

#include "ratio_reporter.h"

#if defined(TQX_BENCH_HAVE_EIGEN)
#include <Eigen/Dense>
#include <Eigen/SVD>
#endif

namespace {

// Times the library's dense routines on random matrices and times the same work done by Eigen or
// by a plain loop. Both sides of a comparison draw their operands from the same seed, so they work
// on the same numbers: a change of seed or shape has to be made on both. Operands are built before
// the timed loop, and each pass hands a result to DoNotOptimize so that the work is kept. The
// operation, the implementation and the shape together form a benchmark's label, and main names
// the implementations to compare against.
struct Shape {
    int rows, cols;
};

const Shape kSquare[] = {{3, 3}, {9, 9}, {200, 200}};
// The tall 100x9 entry is only for operations that accept unequal sides; LU and the inverse take
// their shapes from the square list.
const Shape kSvdShapes[] = {{3, 3}, {9, 9}, {100, 9}, {200, 200}};

// Values are row-major: element (i, j) sits at i * cols + j. The diagonal is raised by cols, so at
// 200x200 each diagonal entry is at least 199 while the others stay within -1 to 1. A 100x9 matrix
// has only its first nine rows raised, and a one-column right-hand side only its first entry.
std::vector<double> randomValues(int rows, int cols, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(static_cast<std::size_t>(rows) * cols);
    for (double& x : v) x = dist(gen);
    // A dominant diagonal keeps every square case well conditioned.
    for (int i = 0; i < rows && i < cols; ++i) v[static_cast<std::size_t>(i) * cols + i] += cols;
    return v;
}

// Ties a library matrix to a scope. It is not to be copied: a copy would hold the same row
// pointers, and both destructors would free them.
struct QnMatrix {
    qn_Matrix m;
    QnMatrix(int rows, int cols, const std::vector<double>& v) {
        qn_matrixInit(&m);
        qn_matrixResize(&m, rows, cols);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) m.rows[i][j] = v[static_cast<std::size_t>(i) * cols + j];
    }
    // Leaves the matrix without a shape, for outputs and work copies that the library call sizes
    // itself.
    QnMatrix() { qn_matrixInit(&m); }
    ~QnMatrix() { qn_matrixFree(&m); }
};

// The shape is that of the first operand, not of the result: "Mul/tqx/100x9" yields a 100x100
// product.
std::string label(const char* op, const char* impl, Shape s) {
    return std::string(op) + "/" + impl + "/" + std::to_string(s.rows) + "x" +
           std::to_string(s.cols);
}

// Marks the benchmark as failed but returns normally, so the caller's loop body carries on.
void check(qk_Status st, benchmark::State& state) {
    if (qk_failed(st)) state.SkipWithError("numeric routine failed");
}

void tqxLuSolve(benchmark::State& state, Shape s) {
    const std::vector<double> v = randomValues(s.rows, s.cols, 1), bv = randomValues(s.rows, 1, 2);
    QnMatrix a(s.rows, s.cols, v), work, b(s.rows, 1, bv), x;
    for (auto _ : state) {
        // The decomposition overwrites its matrix and the solve turns the right-hand side into the
        // solution, so both are restored on each pass. The copies are part of the measured time.
        qn_matrixCopy(&work.m, &a.m);
        qn_matrixCopy(&x.m, &b.m);
        // Starts null on each pass and is freed at the end of it, so the pivot storage is timed
        // too.
        std::int32_t* pivots = nullptr;
        check(qn_matrixLuDecompose(&work.m, &pivots, 1), state);
        check(qn_matrixLuSolve(&work.m, &x.m, pivots), state);
        qk_freeT(&pivots);
        benchmark::DoNotOptimize(x.m.rows[0][0]);
    }
}

void tqxInverse(benchmark::State& state, Shape s) {
    const std::vector<double> v = randomValues(s.rows, s.cols, 3);
    QnMatrix a(s.rows, s.cols, v), out;
    for (auto _ : state) {
        // The input is not restored between passes, so this relies on the routine leaving it
        // unchanged.
        check(qn_matrixInvert(&a.m, &out.m), state);
        benchmark::DoNotOptimize(out.m.rows[0][0]);
    }
}

void tqxSvd(benchmark::State& state, Shape s) {
    const std::vector<double> v = randomValues(s.rows, s.cols, 4);
    QnMatrix a(s.rows, s.cols, v), u, sv, vv;
    for (auto _ : state) {
        check(qn_matrixSvd(&a.m, &u.m, &sv.m, &vv.m), state);
        benchmark::DoNotOptimize(sv.m.rows[0][0]);
    }
}

void tqxMul(benchmark::State& state, Shape s) {
    // The second operand has the sides swapped, which makes the product defined for any shape.
    const std::vector<double> v = randomValues(s.rows, s.cols, 5),
                              w = randomValues(s.cols, s.rows, 6);
    QnMatrix a(s.rows, s.cols, v), b(s.cols, s.rows, w), c;
    for (auto _ : state) {
        check(qn_matrixMul(&a.m, &b.m, &c.m), state);
        benchmark::DoNotOptimize(c.m.rows[0][0]);
    }
}

void tqxGramCols(benchmark::State& state, Shape s) {
    // The result is the transpose of a times a, so 100x9 gives 9x9.
    const std::vector<double> v = randomValues(s.rows, s.cols, 7);
    QnMatrix a(s.rows, s.cols, v), c;
    for (auto _ : state) {
        check(qn_matrixGramCols(&a.m, &c.m), state);
        benchmark::DoNotOptimize(c.m.rows[0][0]);
    }
}

// The reference the products must at least match: the textbook triple loop over the same
// records, compiled with this program's flags and called as a routine, as the library's are.
__attribute__((noinline)) void plainMulRoutine(const qn_Matrix* a, const qn_Matrix* b,
                                               qn_Matrix* c) {
    // Writes straight into c, which must already have a's row count and b's column count.
    for (int i = 0; i < a->rowCount; ++i)
        for (int j = 0; j < b->columnCount; ++j) {
            double sum = 0.0;
            for (int k = 0; k < a->columnCount; ++k) sum += a->rows[i][k] * b->rows[k][j];
            c->rows[i][j] = sum;
        }
}

__attribute__((noinline)) void plainGramColsRoutine(const qn_Matrix* a, qn_Matrix* c) {
    // Sums both (i, j) and (j, i) although they are equal: nine columns take 81 sums where 45
    // would do.
    for (int i = 0; i < a->columnCount; ++i)
        for (int j = 0; j < a->columnCount; ++j) {
            double sum = 0.0;
            for (int k = 0; k < a->rowCount; ++k) sum += a->rows[k][i] * a->rows[k][j];
            c->rows[i][j] = sum;
        }
}

void plainMul(benchmark::State& state, Shape s) {
    const std::vector<double> v = randomValues(s.rows, s.cols, 5),
                              w = randomValues(s.cols, s.rows, 6);
    // Unlike the library's outputs, c gets its full size here, because the plain routine does not
    // resize it.
    QnMatrix a(s.rows, s.cols, v), b(s.cols, s.rows, w),
        c(s.rows, s.rows, std::vector<double>(s.rows * s.rows));
    for (auto _ : state) {
        plainMulRoutine(&a.m, &b.m, &c.m);
        benchmark::DoNotOptimize(c.m.rows[0][0]);
        // DoNotOptimize names one element only; this makes the compiler treat the other writes to
        // c as observed too.
        benchmark::ClobberMemory();
    }
}

void plainGramCols(benchmark::State& state, Shape s) {
    const std::vector<double> v = randomValues(s.rows, s.cols, 7);
    QnMatrix a(s.rows, s.cols, v), c(s.cols, s.cols, std::vector<double>(s.cols * s.cols));
    for (auto _ : state) {
        plainGramColsRoutine(&a.m, &c.m);
        benchmark::DoNotOptimize(c.m.rows[0][0]);
        benchmark::ClobberMemory();
    }
}

#if defined(TQX_BENCH_HAVE_EIGEN)
using EMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The map only views the vector, but returning an EMat copies the values, so callers may pass a
// temporary. The row-major type matches the layout of randomValues.
EMat eigenMatrix(int rows, int cols, const std::vector<double>& v) {
    return Eigen::Map<const EMat>(v.data(), rows, cols);
}

void eigenLuSolve(benchmark::State& state, Shape s) {
    const EMat a = eigenMatrix(s.rows, s.cols, randomValues(s.rows, s.cols, 1));
    const Eigen::VectorXd b = eigenMatrix(s.rows, 1, randomValues(s.rows, 1, 2));
    for (auto _ : state) {
        // The factorization works on its own copy of a, so nothing needs restoring, and that copy
        // is timed as in the library's case.
        Eigen::VectorXd x = a.partialPivLu().solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}

void eigenInverse(benchmark::State& state, Shape s) {
    const EMat a = eigenMatrix(s.rows, s.cols, randomValues(s.rows, s.cols, 3));
    for (auto _ : state) {
        EMat inv = a.partialPivLu().inverse();
        benchmark::DoNotOptimize(inv.data());
    }
}

void eigenSvd(benchmark::State& state, Shape s) {
    const EMat a = eigenMatrix(s.rows, s.cols, randomValues(s.rows, s.cols, 4));
    for (auto _ : state) {
        // Thin factors keep U at 100x9 for a 100x9 input instead of 100x100.
        Eigen::BDCSVD<EMat> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues().data());
    }
}

void eigenMul(benchmark::State& state, Shape s) {
    const EMat a = eigenMatrix(s.rows, s.cols, randomValues(s.rows, s.cols, 5));
    const EMat b = eigenMatrix(s.cols, s.rows, randomValues(s.cols, s.rows, 6));
    EMat c(s.rows, s.rows);
    for (auto _ : state) {
        // Without noalias Eigen would evaluate the product into a temporary and then copy it to c.
        c.noalias() = a * b;
        benchmark::DoNotOptimize(c.data());
    }
}

void eigenGramCols(benchmark::State& state, Shape s) {
    const EMat a = eigenMatrix(s.rows, s.cols, randomValues(s.rows, s.cols, 7));
    EMat c(s.cols, s.cols);
    for (auto _ : state) {
        c.noalias() = a.transpose() * a;
        benchmark::DoNotOptimize(c.data());
    }
}
#endif

void registerAll() {
    for (Shape s : kSquare) {
        benchmark::RegisterBenchmark(label("LuSolve", "tqx", s).c_str(), tqxLuSolve, s);
        benchmark::RegisterBenchmark(label("Inverse", "tqx", s).c_str(), tqxInverse, s);
#if defined(TQX_BENCH_HAVE_EIGEN)
        benchmark::RegisterBenchmark(label("LuSolve", "eigen", s).c_str(), eigenLuSolve, s);
        benchmark::RegisterBenchmark(label("Inverse", "eigen", s).c_str(), eigenInverse, s);
#endif
    }
    for (Shape s : kSvdShapes) {
        benchmark::RegisterBenchmark(label("Svd", "tqx", s).c_str(), tqxSvd, s);
        benchmark::RegisterBenchmark(label("Mul", "tqx", s).c_str(), tqxMul, s);
        benchmark::RegisterBenchmark(label("Mul", "plain", s).c_str(), plainMul, s);
        benchmark::RegisterBenchmark(label("GramCols", "tqx", s).c_str(), tqxGramCols, s);
        benchmark::RegisterBenchmark(label("GramCols", "plain", s).c_str(), plainGramCols, s);
#if defined(TQX_BENCH_HAVE_EIGEN)
        benchmark::RegisterBenchmark(label("Svd", "eigen", s).c_str(), eigenSvd, s);
        benchmark::RegisterBenchmark(label("Mul", "eigen", s).c_str(), eigenMul, s);
        benchmark::RegisterBenchmark(label("GramCols", "eigen", s).c_str(), eigenGramCols, s);
#endif
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    // These names must equal the middle part of the labels given in registerAll.
    return runBenchmarks(argc, argv, {{"eigen", "vs eigen"}, {"plain", "vs plain loop"}}, [] {
#if !defined(TQX_BENCH_HAVE_EIGEN)
        noteMissingPeer("Eigen 3");
#endif
    });
}
