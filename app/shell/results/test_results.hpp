// The fixture of the job-result tests: a shell with fake slots, a fake recording environment, a
// fake update environment and a fake clock, with the recording and result handlers installed.
#pragma once

#include "app/shell/results/results.hpp"

#include <gtest/gtest.h>

#include "app/shell/recording/test_env.hpp"
#include "app/shell/test_shell.hpp"
#include "core/testing/testing.hpp"

namespace qm::shell::test {

using Kind = RecordPhase::Kind;
using Msg = workers::WorkerMsg;
using Names = std::vector<std::string>;

class ResultsTest : public ShellFixture {
protected:
    qm::testing::TempDir dir;
    std::shared_ptr<FakeRecordingEnv> env = std::make_shared<FakeRecordingEnv>();
    std::shared_ptr<UpdateEnv> update = std::make_shared<UpdateEnv>();
    LogLines lines;

    std::unique_ptr<Shell> shell(config::Config config = config::Config::default_()) {
        auto h = recording_handlers();
        install_recording_handlers(h, env);
        install_result_handlers(h, env, update);
        return make(std::move(h), std::move(config));
    }
    static void deliver(Shell& s, Msg msg) { s.handlers.on_worker_result(s, std::move(msg)); }
    static Msg saved(workers::SavedCapture c) { return Msg::CaptureSaved{std::make_unique<workers::SavedCapture>(std::move(c))}; }
};

}  // namespace qm::shell::test
