#pragma once

#include "contract/contract.h"

#include <string>

namespace contract {

// The pages' typed bindings of `contract` as one TypeScript module: the record schemas and types,
// `commands` (one wrapper per command) and `events` (listen, once and emit per event), with the doc
// texts as comments. The text is the same for the same contract, byte for byte.
std::string typescript_bindings(Contract const& contract);

} // namespace contract
