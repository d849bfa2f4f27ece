#include "app/ServiceManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace tilora::app {
namespace {

// How long the caretaker is left with one notification of a port that the unit
// keeps failing to open before being told again.
constexpr std::time_t RetellPortFaultAfter = 3600;

// The mark that the caretaker has been told the unit cannot open the port: a
// file in the user's runtime folder, whose time is when. The folder is emptied
// at reboot, and once the user's last session has ended, when a new group also
// comes into force. Empty without a runtime folder.
std::string PortFaultMark() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime == '/' ? std::string(runtime) + "/tilora-port-unavailable" : std::string();
}

}  // namespace

bool TellPortFault() {
  const std::string mark = PortFaultMark();
  if (mark.empty()) return true;
  struct stat st {};
  return ::stat(mark.c_str(), &st) != 0 || std::time(nullptr) - st.st_mtime >= RetellPortFaultAfter ||
         st.st_mtime > std::time(nullptr);
}

void PortFaultTold(std::uint32_t id, const std::string& server) {
  const std::string mark = PortFaultMark();
  if (mark.empty()) return;
  const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // "7 :1.42". Its time says told whatever it holds: the id only tidies the
  // screen, and a mark that failed to take it just leaves the old notice there.
  const std::string text = std::to_string(id) + ' ' + server + '\n';
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::futimens(fd, nullptr);
  ::close(fd);
}

std::optional<PortFaultNotice> ToldPortFault() {
  const std::string mark = PortFaultMark();
  if (mark.empty()) return std::nullopt;
  std::ifstream in(mark);
  PortFaultNotice notice;
  if (!(in >> notice.id >> notice.server) || notice.id == 0) return std::nullopt;
  return notice;
}

bool PortFaultCleared() {
  const std::string mark = PortFaultMark();
  return !mark.empty() && ::unlink(mark.c_str()) == 0;
}

bool StartedByServiceManager() {
  const char* invocation = std::getenv("INVOCATION_ID");
  if (invocation == nullptr || *invocation == '\0' || ::isatty(STDERR_FILENO)) return false;
  // A desktop's launcher and a terminal put what they start in a scope of its
  // own, with the variables of the service they run in: INVOCATION_ID alone
  // does not make a service.
  std::ifstream groups("/proc/self/cgroup");
  std::string unified;
  std::string named;
  for (std::string line; std::getline(groups, line);) {
    if (line.starts_with("0::")) unified = line;
    if (line.find(":name=systemd:") != std::string::npos) named = line;
  }
  const std::string& own = unified.size() > 3 ? unified : named;
  return !own.ends_with(".scope");
}


void AskRestartAfterCrash() {}

}  // namespace tilora::app
