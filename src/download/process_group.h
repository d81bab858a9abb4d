#pragma once
#include <QtGlobal>
#include <functional>

// yt-dlp starts programs of its own (ffmpeg, a JavaScript runtime). They must not outlive the
// download: yt-dlp leads a process group of its own, which cancelling and quitting signal as a
// whole, and which ends with this program however it ends.
namespace download {

// What the child process runs between fork and exec (QProcess::setChildProcessModifier); made
// in the thread that starts the process, which should be the main thread (the parent-death
// signal below follows the thread that started the child). The child:
//   - takes the default action for SIGINT, unblocked, even when this program was started with
//     the interrupt ignored or blocked (both would survive exec), so an interrupt reaches it;
//   - leads a new process group (its id is the child's process id);
//   - gets SIGKILL when this program ends (PR_SET_PDEATHSIG), and ends at once when this program
//     has already ended;
//   - leaves a guard in its group, a process that waits for the child to end (its own parent-
//     death signal) and then kills what is left of the group: the child's own children, which no
//     parent-death signal of ours reaches.
std::function<void()> groupLeaderSetup();

// Sends sig to the process group led by pid (a child started with groupLeaderSetup). Call it
// only while that child has not been reaped (QProcess not NotRunning), so that the group id
// cannot have been given to anyone else.
void signalGroup(qint64 pid, int sig);

}  // namespace download
