// A command line forwarded by a second launch, as the instance receives it: any IPC payload is
// decoded into arguments and parsed as the forwarded command line; neither may crash, and a
// parse always ends in a command or none.
#include "app/cli/cli.hpp"
#include "fuzz/fuzz.hpp"
#include "platform/instance/instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    const auto args = system::decode_payload(fuzz::text_of(data, size));
    (void)cli::parse_forwarded_args(args);
    // The same words as the process's own command line.
    std::vector<std::string> own{"quillmark"};
    own.insert(own.end(), args.begin(), args.end());
    (void)cli::parse_cli(own);
    return 0;
}
