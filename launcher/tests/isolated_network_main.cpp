// The main of launcher test programs that serve HTTPS on 127.0.0.1:443 (HttpsTestServer): the
// program takes a network namespace of its own with only its loopback up, so that its server and its
// downloads never meet those of another test program running on the machine at the same time. As a
// plain user without the right to do so it stays in the machine's namespace (the ctest resource lock
// "kyv_https_443" then keeps its own build's programs apart).

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

bool ownLoopback() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Before any thread exists: a namespace is taken by the calling thread alone.
  if (!ownLoopback()) std::fprintf(stderr, "note: serving on the machine's own loopback\n");
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
