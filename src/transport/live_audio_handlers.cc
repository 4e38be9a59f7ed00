// Dispatcher handlers of live monitoring and remote listening. Until their
// state exists each completes the pending request as its row says.
#include "transport/feature_handlers.h"

namespace yr {

void OnMonitorVoice(const SockPacket &p) {
    MatchSendPacket(p, 0);
}
void OnMonitorVoiceError(const SockPacket &p) {
    MatchSendPacket(p, 0);
}
void OnListenFileData(const SockPacket &p) {
    MatchSendPacket(p, 0);
}
void OnListenFileError(const SockPacket &p) {
    MatchSendPacket(p, 0);
}

}  // namespace yr
