/// \file
/// Lists of points through the numeric routines, shared by the 2D and 3D transform families: a
/// library point has the layout of its numeric record, so a list goes to a routine as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <tqx/geometry/math/vector.h>
#include <tqx/numeric/qn_records.h>
#include <tqx/std/status.h>

static_assert(sizeof(qc2Vect) == sizeof(qn_Vec2) && offsetof(qc2Vect, y) == offsetof(qn_Vec2, y),
              "qc2Vect has the layout of qn_Vec2");
static_assert(sizeof(qc3Vect) == sizeof(qn_Vec3) && offsetof(qc3Vect, y) == offsetof(qn_Vec3, y) &&
                  offsetof(qc3Vect, z) == offsetof(qn_Vec3, z),
              "qc3Vect has the layout of qn_Vec3");

/// out = map(in) through `routine(n, in, out)`, a numeric routine over n records that reads each
/// point before it writes its image (in and out may be one array) and returns a status word:
/// out takes in's size (new entries zero), and the points go in chunks that its 32-bit count can
/// hold. A failing status is raised.
template <class Record, class Point, class Routine>
void qf_mapPointList(const std::vector<Point>& in, std::vector<Point>& out, Routine&& routine) {
    if (&in != &out && out.size() != in.size()) out.resize(in.size());
    const auto* src = reinterpret_cast<const Record*>(in.data());
    auto* dst = reinterpret_cast<Record*>(out.data());
    constexpr std::size_t kChunk = std::numeric_limits<std::int32_t>::max();
    for (std::size_t done = 0, n = in.size(); done < n;) {
        const std::size_t step = n - done < kChunk ? n - done : kChunk;
        const q_UInt32 st = routine(static_cast<std::int32_t>(step), src + done, dst + done);
        if (qf_isFailure(st)) qf_throwIfError(st);
        done += step;
    }
}
