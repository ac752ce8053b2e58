// Mapping a list of points through the 2D transform classes: the same points as mapping them one
// at a time, whichever path the class takes (point after point, or its core over the whole
// list), in place or into a list of another size, and a point that cannot be mapped raises as
// the one-point map does, with the points before it mapped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <tqx/geometry/math/xfcomp.h>
#include <tqx/geometry/math/xfdeform.h>
#include <tqx/geometry/math/xfpersp.h>

#include "tests/math/xform_support.h"

using namespace xform_test;

namespace {

bool sameBits(const qc2Vect& a, const qc2Vect& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<qc2Vect> randomList(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-300.0, 300.0);
    std::vector<qc2Vect> p(n);
    for (qc2Vect& v : p) v = {d(gen), d(gen)};
    return p;
}

struct ListCase {
    std::string what;
    std::function<qc2XformHandle()> make;
    // A point the transform refuses (raising qcMathError::Singular), when it has one.
    bool refuses;
    qc2Vect refused;
};

qc2XformHandle deformation() {
    std::vector<qc2Vect> from, to;
    for (int i = 0; i < 12; ++i) {
        from.push_back({30.0 * (i % 4), 40.0 * (i / 4)});
        to.push_back({from.back().x + 0.01 * i * i, from.back().y - 0.3 * (i % 3)});
    }
    return new qc2XformDeform(to, from, 0.0);
}

std::vector<ListCase> listCases() {
    const auto bent = [] {
        qc2XformHandle c = new qc2XformComposed(Bend(), true);
        static_cast<qc2XformComposed&>(*c).prepend(linear(1, 2, 0.5, 0.1, -0.2, 2), true);
        return c;
    };
    return {
        {"perspective",
         [] {
             return newPerspective({1.02, 0.05, 3, -0.04, 0.98, -2, 2e-4, -1e-4, 1});
         },
         false,
         {}},
        {"perspective with a line at infinity",
         [] {
             return newPerspective({1, 0, 0, 0, 1, 0, 1, 0, 1});
         },
         true,
         {-1, 5}},
        {"composed, point after point", bent, false, {}},
        {"linear", [] { return newLinear(1, -2, 1.1, 0.1, -0.2, 0.9); }, false, {}},
        {"deformation", deformation, false, {}},
        {"stale deformation (an inverse)", [] { return deformation()->inverse(); }, false, {}},
    };
}

TEST(PointList, SameAsOneAtATime) {
    for (const ListCase& c : listCases()) {
        SCOPED_TRACE(c.what);
        for (std::size_t n : {0, 1, 3, 4, 7, 1001}) {
            SCOPED_TRACE(n);
            // The list goes first: a transform that solves itself on first use does so here.
            const qc2XformHandle x = c.make(), reference = c.make();
            const std::vector<qc2Vect> in = randomList(n, 5);
            std::vector<qc2Vect> expected;
            for (const qc2Vect& p : in) expected.push_back(reference->mapPoint(p));
            // Into an empty list, into a longer one, and in place.
            std::vector<qc2Vect> out, longer(n + 5, qc2Vect(9, 9)), inPlace = in;
            x->mapPoints(in, out);
            if (n > 0) {
                EXPECT_TRUE(sameBits(x->mapPoint(in[0]), expected[0]));
            }
            x->mapPoints(in, longer);
            x->mapPoints(inPlace, inPlace);
            for (const std::vector<qc2Vect>* got : {&out, &longer, &inPlace}) {
                ASSERT_EQ(got->size(), n);
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_TRUE(sameBits((*got)[i], expected[i])) << i;
            }
        }
    }
}

TEST(PointList, ARefusedPointRaisesWithThePointsBeforeItMapped) {
    for (const ListCase& c : listCases()) {
        if (!c.refuses) continue;
        SCOPED_TRACE(c.what);
        const qc2XformHandle x = c.make();
        EXPECT_THROW(x->mapPoint(c.refused), qcMathError::Singular);
        for (std::size_t at : {0, 2, 5, 8}) {
            SCOPED_TRACE(at);
            std::vector<qc2Vect> in = randomList(9, 6);
            for (qc2Vect& p : in) p.x = std::abs(p.x);  // away from the refused line
            in[at] = c.refused;
            std::vector<qc2Vect> out(in.size(), qc2Vect(9, 9));
            EXPECT_THROW(x->mapPoints(in, out), qcMathError::Singular);
            for (std::size_t i = 0; i < at; ++i) EXPECT_TRUE(sameBits(out[i], x->mapPoint(in[i])));
            for (std::size_t i = at; i < out.size(); ++i) EXPECT_EQ(out[i], qc2Vect(9, 9));
        }
    }
}

}  // namespace
