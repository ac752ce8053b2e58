// Boards of a copy of the simulated driver made as the loader makes them: the first model that
// claims each, with its frame grabber. On the way out every board is deleted, and the module must
// unload with no object left and every face back to zero.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <tqx/boards/internal/seams.h>
#include <tqx/boards/unknownfg.h>

#include "sim_support.h"

namespace tqx::test {

// Whether the log holds the whole line.
inline bool hasLine(const std::string& log, const std::string& line) {
    return log.find("\n" + line + "\n") != std::string::npos || log.rfind(line + "\n", 0) == 0;
}

struct SimBoards {
    // One board per entry of `boards` (the lines of its board section).
    SimBoards(SimFolder& sims, std::string name, const std::vector<std::string>& boards,
              const std::string& module = "")
        : sims(sims), name(std::move(name)) {
        std::string settings = module + "\nboards = " + std::to_string(boards.size()) + "\n";
        for (std::size_t i = 0; i < boards.size(); ++i)
            settings += "[" + this->name + " board " + std::to_string(i) + "]\n" + boards[i] + "\n";
        handle = new qc_AcqModule(sims.copy(this->name, settings), nullptr);
        for (std::size_t i = 0; i < boards.size(); ++i)
            this->boards.emplace_back(qf_newDriverBoard(handle, static_cast<q_UInt32>(i)));
    }
    ~SimBoards() {
        boards.clear();
        handle = nullptr;
        sims.expectUnloadedClean(name);
        EXPECT_EQ(std::string::npos, log().find("unbalanced face")) << log();
    }
    template <class T>
    T* as(std::size_t i) const {
        return dynamic_cast<T*>(boards[i].get());
    }
    std::string log() const { return sims.log(name); }
    // The log written since the last call.
    std::string fresh() {
        const std::string all = log();
        const std::string part = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return part;
    }

    SimFolder& sims;
    std::string name;
    qcPtrHandle<qc_AcqModule> handle;
    std::vector<std::unique_ptr<qcUnknownFG>> boards;
    std::size_t seen = 0;
};

}  // namespace tqx::test
