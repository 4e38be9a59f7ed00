// The fast transfer of a simulated terminal: whole files on TCP connections
// of their own, a control connection of CR LF text lines and a data
// connection of raw bytes.
//
// Outbound mode (TerminalConfig::ftp): the terminal listens on port + 2 for
// control and port + 1 for data. Per control connection it serves one
// transfer after the other; a control connection that comes while another is
// open waits, unread, until that one closes. A data connection is taken only
// by a transfer that has accepted its request (ok01) and has none yet;
// others are closed at once.
//   download: yr_get0 <path> <rate> -> yr_get_r ok01 <time> <size>
//             yr_get1, data connection -> yr_get_r ok04 ..., the bytes, the
//             data connection closed, yr_get_r ok02 ...; yr_get2 is taken in
//             any order and answered by nothing.
//   upload:   yr_put0 <path> <time> <size> <rate> -> yr_put_r ok01 ...
//             yr_put1, data connection -> yr_put_r ok04 ...; once size bytes
//             have arrived the file is stored, the data connection closed,
//             yr_put_r ok02 ... sent.
// Listen mode (TerminalConfig::dial): the control connection is the one the
// terminal dials to dial_port + 2 after its login; on yr_get1 / yr_put1 it
// dials dial_port + 1 for the data and starts only after the library's
// "yr_get_r ok04 ..." line; the rest is as above. A new control connection
// (after a new login) replaces the old one.
//
// Size 0: the download ends with its ok01, the upload is stored at its ok01.
// Missing files: yr_get_r err02; a malformed request: err02 as well; an
// upload above 256 MiB: yr_put_r err06. A new request on the control
// connection abandons a transfer that is still running there; so do yr_get2 /
// yr_put2 before the end, and the library closing the control or the data
// connection. Nothing abandoned is stored or answered. The rate is recorded,
// not obeyed: data goes as fast as the sockets take it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace yrsim {

// Misbehaviour of the fast transfer, set by Terminal::SetFtpFault. The fields
// combine; the defaults behave. Without `every` the fault is taken by the next
// yr_get0 or yr_put0, whatever its kind, and holds for that transfer only.
struct FtpFault {
    // Answers yr_get0 / yr_put0 with this word (err01 ... err09, or any word)
    // instead of ok01; the transfer ends there.
    std::string request_word = {};
    // Answers yr_get1 / yr_put1 with this word instead of ok04 (outbound mode)
    // or instead of dialling the data connection (listen mode); the transfer
    // ends there and a data connection it had is closed.
    std::string data_word = {};
    // No answer to yr_get0 / yr_put0 at all.
    bool silent = false;
    // > 0: yr_get0 / yr_put0 is answered with this many bytes that begin like
    // a reply and hold no CR LF, then nothing.
    size_t long_reply = 0;
    // Download: writes only this many bytes, then closes the data connection.
    std::optional<size_t> close_after = {};
    // Download: after this many bytes "yr_get_r err08 ..." on control; 20 ms
    // later one byte more (so that a library that looks at the control
    // connection only between pieces of data sees it; keep this below the
    // size minus 1 for that), then nothing until the library ends the
    // transfer. Upload: "yr_put_r err08 ..." once this many bytes have
    // arrived; the rest is read and dropped, nothing is stored. The library
    // notices it only while it is still sending: take a file larger than the
    // socket buffers, or a small TerminalConfig::receive_buffer.
    std::optional<size_t> err08_after = {};
    // The time and size that ok01 of a download announces instead of the
    // stored file's. The data is the file's first min(size, file size) bytes.
    std::optional<uint32_t> time = {};
    std::optional<uint32_t> size = {};
    // Download: ok02 waits for the library's yr_get2 instead of following
    // the data.
    bool ok02_after_get2 = false;
    // Every transfer until Terminal::ClearFtpFault.
    bool every = false;
};

// One control line the library sent, without its CR LF.
struct FtpLine {
    size_t index = 0;    // position in the terminal's record, counted from 0
    int connection = 0;  // control connection it came on, counted from 1 per terminal
    std::string text = {};
    std::chrono::steady_clock::time_point at = {};
};

}  // namespace yrsim
