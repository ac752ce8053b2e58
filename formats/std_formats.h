/// \file
/// The built-in video formats: one per camera and resolution supported out of the box.
///
/// Each row is a qcStdVideoFormat over a constant record, with camera information and a
/// descriptor, built in row order during start-up (after the driver modules have announced their
/// formats) and listed by name like any other format. A format of a row's name that is already
/// listed wins: the row then builds nothing and its reference names that format.
#pragma once

#include <cstddef>

#include <tqx/formats/vidformat.h>

inline constexpr int kStdVideoFormatRows = 51;

/// Builds row `row` (1 to 51) when its name is not listed yet and answers the listed format of
/// its name: std::bad_cast when that belongs to another class. A failing step is tried again at
/// the next call. std::out_of_range for any other row.
const qcStdVideoFormat& qf_buildStdVideoFormat(int row);

/// The format that start-up's build of row `row` answered (null before that, and for any other
/// row). The references stay as they are when a later format displaces a row's.
const qcStdVideoFormat* qf_stdVideoFormatReference(int row);
