// The two messages with which one system asks another: a file request
// (netCase 20: "send me this file from your shareware directory") and a
// poll request (netCase 10: "answer with your version"). Both are 88 bytes,
// a PacketHeader and a NetFileHeader as a receipt has them, so that a
// receiver that does not know a request passes it over by its blockLength 0.
// The requested name lies in the NetFileHeader's bytes 44-55
// (NetFileHeader::kRequestName), 12 characters, blank-padded, plain.
#pragma once

#include <cstdint>
#include <string>

#include "formats/netformat.h"

namespace melka {

// Fills both headers of a request of `fromSystem` asking `toSystem` for the
// file `name` (at most 12 characters); madeAt and transferId are `moment`.
void MakeFileRequest(PacketHeader& h, NetFileHeader& n, int16_t fromSystem, int16_t toSystem, const std::string& name,
                     double moment);
// Fills both headers of a poll request of `fromSystem` to `toSystem`.
void MakePollRequest(PacketHeader& h, NetFileHeader& n, int16_t fromSystem, int16_t toSystem, double moment);

// The requested name of a request's NetFileHeader, without trailing blanks.
std::string RequestedName(const NetFileHeader& n);

// Why a name cannot travel in a request: empty, or longer than the 12
// characters of the field. Empty when it can. Whether the name is safe to
// serve is for the asked system to judge (it refuses with a notice).
std::string RequestNameProblem(const std::string& name);

// The answer to a request that was refused, for the requesting system's
// receiver (netCase 22), beside the one-line notice for its sysop: the
// headers as a request's, with the request's transferId and the requested
// name in kRequestName, then the reason as blockLength plain bytes (at most
// kRefusalReasonMax). A receiver that does not know it passes it over by its
// length. The whole message's bytes.
constexpr size_t kRefusalReasonMax = 200;
std::string RequestRefusalBytes(int16_t fromSystem, int16_t toSystem, const std::string& name, double requestId,
                                const std::string& reason);
// What the requesting system logs of it: "Request For 'NAME' Refused By
// @ N: REASON".
std::string RequestRefusedText(const std::string& name, int16_t bySystem, const std::string& reason);

// What a sent request says to the sysop: "File 'NAME' Requested From System
// @ N On NETWORK".
std::string RequestSentText(const std::string& name, int16_t system, const std::string& networkName);

}  // namespace melka
