#pragma once
// The machine's identifier, formatted as an upper-case 8-4-4-4-12 UUID.
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace brontal::platform {

struct MachineIdSources {
  std::filesystem::path product_uuid = "/sys/class/dmi/id/product_uuid";  // firmware UUID, often root-only
  std::filesystem::path machine_id = "/etc/machine-id";                   // 32 hex digits
};

MachineIdSources machine_id_sources();
// Tests point the two sources at files of their own.
void set_machine_id_sources(MachineIdSources sources);

// The firmware UUID, else the machine id in UUID form; the error is the last source's reason.
Result<std::string> read_machine_id();

}  // namespace brontal::platform
