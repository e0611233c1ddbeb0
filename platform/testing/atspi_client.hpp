// The head of the AT-SPI clients that display tests write out and run with python3: the imports,
// and find_app(pid), which waits up to 30 s for the application of process `pid` to show on the
// accessibility bus and ends the script with a message when it does not.
#pragma once

#include <string>

namespace qm::testing {

inline const std::string kAtspiClientHead = R"(
import sys, time, gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi

def find_app(pid):
    end = time.time() + 30
    while time.time() < end:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid: return app
            except Exception: pass
        time.sleep(0.1)
    sys.exit("no application of process %d" % pid)
)";

}  // namespace qm::testing
