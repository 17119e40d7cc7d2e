#include "receiver/receiverstate.h"

#include "formats/outbox.h"
#include "toolkit/checkedio.h"
#include "toolkit/fileio.h"
#include "toolkit/numtext.h"
#include "toolkit/runlog.h"
#include "toolkit/screen.h"

namespace melka {

void ReceiverState::ReadPacket(void* dest, int32_t count) {
  if (count <= 0) return;
  FREAD(packet, dest, static_cast<uint16_t>(count));
  walkPos += count;
}

void ReceiverState::SkipPacket(int32_t count) {
  while (count > 0) {
    const int32_t piece = count < static_cast<int32_t>(data.size()) ? count : static_cast<int32_t>(data.size());
    ReadPacket(data.data(), piece);
    count -= piece;
  }
}

int16_t ReceiverState::Kept(const std::string& name) {
  for (const auto& k : kept) {
    if (k.first == name) return k.second;
  }
  constexpr size_t kMostKept = 4;
  if (kept.size() >= kMostKept) Release(kept.front().first);
  int32_t length = 0;
  const int16_t h = OpenReadWrite(name, length);
  if (h != 0) kept.emplace_back(name, h);
  return h;
}

void ReceiverState::Release(const std::string& name) {
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->first == name) {
      FCLOSE(it->second);
      kept.erase(it);
      return;
    }
  }
}

std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '?';
  }
  return out;
}

void ReportDamage(ReceiverState& s, const std::string& what, const std::string& reason) {
  const std::string text = what + " From System @" + NumText(s.remoteSystem) + ": " + reason;
  PRINTEOL(FitRow(text, 1), 9, 1, ColourTable[14]);
  LogLine(text);
  NoteOutcome(kExitDamaged);
  PacketHeader notice;
  PostNotice(notice, kMsgKindOneLineNotice, s.localSystem, s.remoteSystem, text, s.packetDir);
}

}  // namespace melka
