// For tests of the recording phase: an engine recording and a recording environment that only
// record what they are asked.
#pragma once

#include <string>
#include <vector>

#include "app/record_ui/test_host.hpp"
#include "app/shell/recording/recording.hpp"

namespace qm::shell::test {

// Two fakes take the place of the recording engine and its surroundings and write calls made on
// them into plain lists and fields that a test compares afterwards. The environment's adopt joins
// the two: it hands out the recording in next and points that recording's log at jobs, so engine
// calls and recorder jobs end up in one list in the order they happened. What the fakes answer
// comes from fields a test sets before the call, and no thread, file or device is touched.
struct FakeRecording final : Recording {
    std::vector<std::string>* log = nullptr;
    uint32_t engine_fps = 60;
    bool microphone = false;
    bool mix = true;  // can take a microphone
    std::optional<std::string> mic_error;
    bool low_disk = false;
    recorder::RecordingStatus state;
    std::array<bool, 4> switches{};

    // Drops the entry while log is null, so a recording that was never adopted, such as one a test
    // puts into the phase by hand, leaves no trace in jobs.
    void note(std::string s) {
        if (log) log->push_back(std::move(s));
    }
    void pause() override { note("pause"); }
    void resume() override { note("resume"); }
    Result<std::filesystem::path> finish() override {
        note("finish");
        return std::filesystem::path("/tmp/fake-recording.mp4");
    }
    void mark_started() override { note("mark_started"); }
    recorder::RecordingStatus status() override { return state; }
    uint32_t fps() override { return engine_fps; }
    bool has_microphone() override { return microphone; }
    bool can_add_microphone() override { return mix && !microphone; }
    // The attempt is noted before mic_error is looked at, so a refused microphone still shows in
    // the log. After a success can_add_microphone turns false.
    Status add_microphone(std::optional<std::string>) override {
        note("add_microphone");
        if (mic_error) return Error(*mic_error);
        microphone = true;
        return ok();
    }
    bool disk_low() override { return low_disk; }
    // The log gets only the word; the values of the latest call are read from the array, in
    // parameter order.
    void set_switches(bool mic_muted, bool system_muted, bool webcam, bool input) override {
        switches = {mic_muted, system_muted, webcam, input};
        note("switches");
    }
};

struct FakeRecordingEnv final : RecordingEnv {
    std::vector<std::string> jobs;
    std::vector<recorder::RecordOptions> options;
    std::vector<workers::ExportRequest> exports;
    // Must not be null when adopt runs. A test may put in a fresh one first and compare its
    // pointer with the one the shell kept.
    std::shared_ptr<FakeRecording> next = std::make_shared<FakeRecording>();
    std::optional<std::string> probe_error;
    bool escape = false;
    record_ui::test::FakeWindows helpers;

    // Shares options with start, so an index into options counts prepares and starts together and
    // is not an index into jobs.
    void prepare(Shell&, recorder::RecordOptions o) override {
        jobs.push_back("recorder-prepare");
        options.push_back(std::move(o));
    }
    void start(Shell&, recorder::RecordOptions o) override {
        jobs.push_back("recorder-start");
        options.push_back(std::move(o));
    }
    void stop(Shell&, std::shared_ptr<Recording>) override { jobs.push_back("recorder-stop"); }
    void cancel(Shell&, std::shared_ptr<Recording>) override { jobs.push_back("recorder-cancel"); }
    void export_recording(Shell&, workers::ExportRequest r) override {
        jobs.push_back("recording-export");
        exports.push_back(std::move(r));
    }
    void remove(Shell&, const std::filesystem::path& p) override { jobs.push_back("recording-remove " + p.filename().string()); }
    Result<mfread::VideoInfo> probe(const std::filesystem::path&) override {
        if (probe_error) return Error(*probe_error);
        mfread::VideoInfo info;
        return info;
    }
    // The handle is ignored, so a null one will do. The log points into this object, which
    // therefore has to outlive the use of the recording.
    std::shared_ptr<Recording> adopt(std::shared_ptr<recorder::RecordingHandle>) override {
        next->log = &jobs;
        return next;
    }
    std::pair<PxRect, float> monitor_at(int32_t, int32_t) override { return {PxRect{0, 0, 1920, 1040}, 1.0f}; }
    std::pair<PxRect, float> monitor_under_pointer() override { return monitor_at(0, 0); }
    bool escape_down() override { return escape; }
    record_ui::WindowHelpers& windows() override { return helpers; }
    std::string file_stamp() override { return "20250101_093015_042"; }
};

}  // namespace qm::shell::test
