// Error classes by code and by text, the user texts, and the network and clipboard helpers.
#include "app/errors/errors.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"

namespace qm::errors {
namespace {

const std::string kHint = "Details are in the log (Settings > About > Show Log).";
const std::string kDiskFull = "The disk is full. Free up some space, then try again.";

TEST(ClassifyOs, Texts) {
    const std::pair<const char*, ErrorClass> cases[] = {
        {"Keine Berechtigung (os error 13)", ErrorClass::AccessDenied},  // the code decides, not the language
        {"write failed (os error 2)", ErrorClass::NotFound},
        {"os error 28", ErrorClass::DiskFull},
        {"os error 36", ErrorClass::PathTooLong},
        {"os error 16", ErrorClass::InUse},
        {"os error 101", ErrorClass::NetworkPath},
        {"os error 9999", ErrorClass::Unclassified},                    // outside the table, no phrase
        {"os error 9999: permission denied", ErrorClass::AccessDenied}, // falls through to the phrases
        {"os error x: disk is full", ErrorClass::DiskFull},
        {"HRESULT 0x80070020123", ErrorClass::InUse},  // only four digits after the marker count
        {"0x80070002: the disk is full", ErrorClass::NotFound},  // codes before phrases
        {"0x80070005", ErrorClass::AccessDenied},
        {"0x8007zz: no space left on device", ErrorClass::DiskFull},
        {"OpenClipboard failed", ErrorClass::ClipboardBusy},
        {"OPENCLIPBOARD", ErrorClass::ClipboardBusy},
        {"The clipboard is busy", ErrorClass::ClipboardBusy},
        {"There is not enough space on the disk.", ErrorClass::DiskFull},
        {"Access is denied.", ErrorClass::AccessDenied},
        {"The filename or extension is too long.", ErrorClass::PathTooLong},
        {"The system cannot find the path specified.", ErrorClass::NotFound},
        {"being used by another process", ErrorClass::InUse},
        {"The network path was not found.", ErrorClass::NetworkPath},
        {"Disk quota exceeded", ErrorClass::DiskFull},
        {"No such file or directory", ErrorClass::NotFound},
        {"recording is not supported on this OS yet", ErrorClass::Unsupported},
        {"recording Is Not Supported On This OS Yet", ErrorClass::Unclassified},  // case-sensitive
        {"something odd", ErrorClass::Unclassified},
        {"", ErrorClass::Unclassified},
    };
    for (const auto& [text, cls] : cases) EXPECT_EQ(classify_os(text), cls) << text;
}

TEST(ClassifyError, CodeOfTheCauseThenText) {
    EXPECT_EQ(classify_error(Error::from_errno(ENOSPC).context("writing a.png")), ErrorClass::DiskFull);
    EXPECT_EQ(classify_error(Error::from_errno(EACCES)), ErrorClass::AccessDenied);
    EXPECT_EQ(classify_error(Error::from_errno(ENOENT).context("reading x")), ErrorClass::NotFound);
    EXPECT_EQ(classify_error(Error::from_errno(EIO)), ErrorClass::Unclassified);
    EXPECT_EQ(classify_error(Error("tray").context("is not supported on this OS yet")), ErrorClass::Unsupported);
    EXPECT_EQ(classify_error(Error("device busy: being used by another process").context("saving")), ErrorClass::InUse);
    EXPECT_TRUE(is_unsupported(Error("the hook is not supported on this OS yet").context("start")));
    EXPECT_FALSE(is_unsupported(Error("unsupported")));
}

TEST(Describe, ClassTextDetailAndHint) {
    EXPECT_EQ(describe(ErrorClass::DiskFull, "ignored fallback", ""), kDiskFull);
    EXPECT_EQ(describe(ErrorClass::DiskFull, "ignored", "a.png"), kDiskFull + " a.png");
    EXPECT_EQ(describe(ErrorClass::Unclassified, "The clipboard did not accept it. Try again in a moment.", ""),
              "The clipboard did not accept it. Try again in a moment. " + kHint);
    EXPECT_EQ(describe(ErrorClass::Unclassified, "Saving failed.", "(disk 2)"), "Saving failed. (disk 2) " + kHint);
    EXPECT_FALSE(class_key(ErrorClass::Unclassified));
    EXPECT_EQ(*class_key(ErrorClass::InUse), "Another program is using the file. Close it, then try again.");
}

TEST(Helpers, LogAndDescribe) {
    log::Capture cap;
    EXPECT_EQ(log_and_describe("save", "No space left on device (os error 28)", "Saving failed."), kDiskFull);
    EXPECT_EQ(classify_network("update check", "dns failed for host", "Update failed."),
              describe(ErrorClass::Offline, "", ""));
    EXPECT_EQ(classify_network("update check", "odd", "Update failed."), "Update failed. " + kHint);
    EXPECT_EQ(clipboard_refused_notice(Error("clipboard is busy")), describe(ErrorClass::ClipboardBusy, "", ""));
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, "quillmark::errors");
    EXPECT_EQ(lines[0].message, "save: No space left on device (os error 28)");
    EXPECT_EQ(lines[3].message, "copy: clipboard is busy");
}

}  // namespace
}  // namespace qm::errors
