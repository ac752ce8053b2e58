// The Levenberg-Marquardt solver and the job framework it uses:
// - qn_lmRun against Eigen's unsupported LevenbergMarquardt with NumericalDiff (when the build
//   found Eigen) on an exponential decay (3 parameters, 100 residuals) and on the extended
//   Rosenbrock function (20 parameters), each library with its default tolerances. The
//   library's damping schedule is fixed (lambda times 10 after a worse trial, times 0.1 after a
//   better one, the Jacobian kept through the inner loop) where Eigen adapts its trust region:
//   where the Rosenbrock ratio is above 1 (1.4 on some hosts), the schedule decides it, not the
//   cost of an iteration, and it stays;
// - the damped normal-equation step (condition bound, else the eigenvalue check, then LU) against
//   the LU solve alone, which is where the condition check's cost shows;
// - one job (submit plus inline run) against calling its body directly;
// - the forward-difference Jacobian of an expensive residual on 8 workers against the serial one
//   (wall time: the work happens on other threads).
// Prints the time ratios at the end (above 1: the library is slower).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/qn_lm.h>
#include <tqx/numeric/qn_lu.h>
#include <tqx/qip/qip_job.h>
#include <tqx/qip/qip_pool.h>

#include "ratio_reporter.h"

#if defined(TQX_BENCH_HAVE_EIGEN)
#include <Eigen/Dense>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>
#endif

namespace {

// The test problems as plain residual functions of (x, r).
struct Model {
    const char* name;
    int m, n;
    void (*residuals)(const double* x, double* r);
    std::vector<double> start;
};

void decay(const double* x, double* r) {
    for (int k = 0; k < 100; ++k) {
        const double t = 0.05 * k;
        r[k] = x[0] * std::exp(-x[1] * t) + x[2] - (2.5 * std::exp(-1.3 * t) + 0.4);
    }
}

void rosenbrock(const double* x, double* r) {
    for (int i = 0; i < 10; ++i) {
        r[2 * i] = 10.0 * (x[2 * i + 1] - x[2 * i] * x[2 * i]);
        r[2 * i + 1] = 1.0 - x[2 * i];
    }
}

std::vector<double> rosenbrockStart() {
    std::vector<double> x(20);
    for (int i = 0; i < 20; ++i) x[i] = i % 2 ? 1.0 : -1.2;
    return x;
}

const Model kModels[] = {{"decay", 100, 3, decay, {1.0, 0.5, 0.0}},
                         {"rosenbrock", 20, 20, rosenbrock, rosenbrockStart()}};

qk_Status modelResiduals(qn_LmSolver*, const qn_Matrix* x, qn_Matrix* r, void* data) {
    static_cast<const Model*>(data)->residuals(x->rows[0], r->rows[0]);
    return qn_kOk;
}

struct Row {
    qn_Matrix m;
    explicit Row(const std::vector<double>& v) {
        qn_matrixInit(&m);
        qn_matrixResize(&m, 1, static_cast<std::int32_t>(v.size()));
        for (std::size_t i = 0; i < v.size(); ++i) m.rows[0][i] = v[i];
    }
    ~Row() { qn_matrixFree(&m); }
};

void tqxLm(benchmark::State& state, const Model* model) {
    Row start(model->start);
    double sum = 0.0;
    for (auto _ : state) {
        qn_LmSolver lm;
        qn_lmInitDefaults(&lm);
        qn_lmSetup(&lm, modelResiduals, qn_lmForwardDifferenceJacobian, model->m, model->n,
                   &start.m, 1, const_cast<Model*>(model));
        if (qk_failed(qn_lmRun(&lm, &sum))) state.SkipWithError("qn_lmRun failed");
        qn_lmClear(&lm);
    }
    state.counters["sum"] = sum;
}

#if defined(TQX_BENCH_HAVE_EIGEN)
struct EigenModel {
    using Scalar = double;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;
    const Model* model;
    int inputs() const { return model->n; }
    int values() const { return model->m; }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const {
        model->residuals(x.data(), r.data());
        return 0;
    }
};

void eigenLm(benchmark::State& state, const Model* model) {
    double sum = 0.0;
    for (auto _ : state) {
        EigenModel f{model};
        Eigen::NumericalDiff<EigenModel> diff(f);
        Eigen::LevenbergMarquardt<Eigen::NumericalDiff<EigenModel>, double> lm(diff);
        Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(model->start.data(), model->n);
        lm.minimize(x);
        sum = lm.fvec.squaredNorm();
    }
    state.counters["sum"] = sum;
}
#endif

// A well-conditioned 20 x 20 normal matrix and gradient.
struct StepProblem {
    qn_LmSolver lm;
    qn_Matrix a, g, step;
    StepProblem() {
        qn_lmInitDefaults(&lm);
        lm.parameterCount = 20;
        qn_matrixInit(&a);
        qn_matrixInit(&g);
        qn_matrixInit(&step);
        qn_matrixResize(&a, 20, 20);
        qn_matrixResize(&g, 1, 20);
        for (int i = 0; i < 20; ++i) {
            g.rows[0][i] = 1.0 + i;
            for (int j = 0; j < 20; ++j) a.rows[i][j] = 1.0 / (1.0 + i + j) + (i == j ? 1.0 : 0.0);
        }
    }
    ~StepProblem() {
        qn_matrixFree(&a);
        qn_matrixFree(&g);
        qn_matrixFree(&step);
        qn_lmClear(&lm);
    }
};

void tqxStep(benchmark::State& state) {
    StepProblem p;
    for (auto _ : state) {
        qn_lmNormalStep(&p.lm, &p.a, &p.g, &p.step, 0.01, nullptr);
        benchmark::DoNotOptimize(p.step.rows);
    }
}

void luStep(benchmark::State& state) {
    StepProblem p;
    qn_Matrix t, x;
    qn_matrixInit(&t);
    qn_matrixInit(&x);
    std::int32_t* pivots = nullptr;
    for (auto _ : state) {
        qn_matrixCopy(&t, &p.a);
        qn_matrixAddToDiagonal(&t, 0.01);
        qn_matrixCopy(&x, &p.g);
        qn_matrixLuDecompose(&t, &pivots, 0);
        qn_matrixLuSolve(&t, &x, pivots);
        benchmark::DoNotOptimize(x.rows);
    }
    void* block = pivots;
    qk_free(&block);
    qn_matrixFree(&t);
    qn_matrixFree(&x);
}

std::int64_t gCalls = 0;
qk_Status countingJob(qk_Handle*, qk_Handle*) {
    benchmark::DoNotOptimize(++gCalls);
    return qip_kOk;
}

// One job inline (no pool) or through the worker pool (`pooled`), whose submitter helps run it.
void tqxJob(benchmark::State& state, int pooled) {
    qk_Array jobs, results;
    qk_Handle holder = nullptr, pool = nullptr;
    qip_jobListInit(&jobs);
    qip_resultListInit(&results);
    qip_argumentHolderCreate(&holder);
    std::int32_t workers = 1;
    if (pooled && (qk_failed(qip_availableWorkers(&workers, &pool)) || !pool))
        state.SkipWithError("no worker pool");
    for (auto _ : state) {
        qip_submitJob(&jobs, countingJob, &holder);
        if (qk_failed(qip_runJobsAndWait(&pool, &jobs, &results)))
            state.SkipWithError("run failed");
        qk_arrayClear(&jobs);
    }
    qk_arrayDestroy(&jobs);
    qk_arrayDestroy(&results);
    qk_handleRelease(&holder);
    qk_handleRelease(&pool);
}

void directJob(benchmark::State& state) {
    qk_Handle holder = nullptr, result = nullptr;
    qip_argumentHolderCreate(&holder);
    qip_jobResultCreate(&result);
    for (auto _ : state) countingJob(&holder, &result);
    qk_handleRelease(&holder);
    qk_handleRelease(&result);
}

// About 50 microseconds per evaluation.
qk_Status expensiveResiduals(qn_LmSolver*, const qn_Matrix* x, qn_Matrix* r, void*) {
    for (int k = 0; k < 200; ++k) {
        double v = 0.0;
        for (int t = 0; t < 40; ++t) v += std::sin(x->rows[0][k % 16] * (t + 1) + 0.01 * k);
        r->rows[0][k] = v;
    }
    return qn_kOk;
}

void jacobian(benchmark::State& state, int parallel) {
    Row start(std::vector<double>(16, 0.3));
    qn_LmSolver lm;
    qn_lmInitDefaults(&lm);
    qn_lmSetup(&lm, expensiveResiduals, qn_lmForwardDifferenceJacobian, 200, 16, &start.m, 1,
               nullptr);
    lm.parallel = parallel;
    expensiveResiduals(&lm, &lm.parameters, &lm.residuals, nullptr);
    for (auto _ : state)
        if (qk_failed(qn_lmForwardDifferenceJacobian(&lm, &lm.parameters, &lm.residuals,
                                                     &lm.jacobian, &lm.gradient, &lm.normalMatrix,
                                                     nullptr)))
            state.SkipWithError("Jacobian failed");
    qn_lmClear(&lm);
}

void registerAll() {
    for (const Model& model : kModels) {
        const std::string shape = std::to_string(model.n) + "x" + std::to_string(model.m);
        benchmark::RegisterBenchmark(("Lm/tqx/" + std::string(model.name) + shape).c_str(), tqxLm,
                                     &model);
#if defined(TQX_BENCH_HAVE_EIGEN)
        benchmark::RegisterBenchmark(("Lm/eigen/" + std::string(model.name) + shape).c_str(),
                                     eigenLm, &model);
#endif
    }
    benchmark::RegisterBenchmark("Step/tqx/20", tqxStep);
    benchmark::RegisterBenchmark("Step/luOnly/20", luStep);
    benchmark::RegisterBenchmark("Job/tqx/1", tqxJob, 0);
    benchmark::RegisterBenchmark("Job/direct/1", directJob);
    // The same job through the worker pool, its submitter helping.
    benchmark::RegisterBenchmark("JobPool/tqx/1", tqxJob, 1)->UseRealTime();
    benchmark::RegisterBenchmark("JobPool/direct/1", directJob);
    benchmark::RegisterBenchmark("Jacobian/tqx/16x200", jacobian, 1)->UseRealTime();
    benchmark::RegisterBenchmark("Jacobian/serial/16x200", jacobian, 0)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    const auto setUp = [] {
#if !defined(TQX_BENCH_HAVE_EIGEN)
        noteMissingPeer("Eigen 3");
#endif
        // Idle workers do not disturb the serial runs; the parallel Jacobian needs them.
        if (qk_failed(qip_enableWorkers(8))) std::printf("The worker pool could not be started.\n");
    };
    return runBenchmarks(argc, argv,
                         {{"eigen", "vs eigen"},
                          {"luOnly", "vs LU solve"},
                          {"direct", "vs direct call"},
                          {"serial", "vs serial"}},
                         setUp);
}
