// The crash test's steps beside the receive of the packets and the sending
// step: the receiver serving file requests (one served, one refused, one
// from a system the network does not list), the command line dropping one of
// two incoming transfers and purging both, and the receiver rewriting the
// completed list without its old records while a packet brings a repeated
// block and a new file. Each step has its state (a whole system directory,
// built once per sweep from the receive's states), its command, the
// statuses a clean run of it again may end with, and its invariants.
#pragma once

#include <string>
#include <vector>

#include "tools/crashtest/checks.h"
#include "tools/crashtest/scenario.h"

namespace melka::crashtest {

enum class Step { kReceive, kSend, kRequest, kDrop, kPurge, kRewrite };

// Builds the states of the further steps under the scenario's root and
// checks that a clean run of each leaves them clean. False with a message.
bool BuildSteps(Scenario& scenario, const Programs& programs, std::string& error);

// The system directory a step starts from (the further steps only).
std::string StepState(const Scenario& scenario, Step step);
// The step's command, run in the system's directory sysDir.
std::vector<std::string> StepCommand(const Programs& programs, const Scenario& scenario, Step step,
                                     const std::string& sysDir);
// Whether a clean run of the step again may end with the status.
bool StepRerunStatusOk(Step step, int status);
// Checks the system's directory after the faulted run and the clean one.
void CheckStep(const Scenario& scenario, Step step, const std::string& sysDir, std::vector<Broken>& broken);

}  // namespace melka::crashtest
