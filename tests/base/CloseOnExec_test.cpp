/*
 * Checks that descriptors libsndfile opens while a guard lives get the close-on-exec flag, so a
 * program started later does not inherit them. One WAV file is opened for reading twice, before
 * and inside the guard's scope, and both descriptors are found again through /proc/self/fd. At the
 * end CloseOnExecAboveStderr has to mark the remaining ones.
 */
#include "base/CloseOnExec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include "TestSupport.h"

namespace tavro {
namespace {

bool CloseOnExec(int fd) {
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// libsndfile opens its file without close-on-exec; the guard marks it, and leaves descriptors
// that were there before alone.
TEST(CloseOnExec, GuardMarksWhatALibraryOpenedMeanwhileOnly) {
  test::TempDir dir;
  const std::string wav = dir / "a.wav";
  SF_INFO info{};
  info.samplerate = 22050;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* w = sf_open(wav.c_str(), SFM_WRITE, &info);
  ASSERT_NE(w, nullptr);
  sf_close(w);

  const int before = open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_GE(before, 0);
  SF_INFO readInfo{};
  SNDFILE* unguarded = sf_open(wav.c_str(), SFM_READ, &readInfo);
  ASSERT_NE(unguarded, nullptr);
  SNDFILE* guarded = nullptr;
  {
    // Marking has to wait for the guard's end, as the file is opened after its constructor has
    // run.
    CloseOnExecNewDescriptors guard;
    guarded = sf_open(wav.c_str(), SFM_READ, &readInfo);
    ASSERT_NE(guarded, nullptr);
  }
  int newest = -1, libraryDefault = -1;
  for (int fd = 3; fd < 1024; ++fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    // Two descriptors match. The lower number is the unguarded one, since open hands out the
    // lowest free number and that file came first.
    if (std::string(target, static_cast<size_t>(n)) != wav) continue;
    (libraryDefault < 0 ? libraryDefault : newest) = fd;
  }
  ASSERT_GE(libraryDefault, 0);
  ASSERT_GE(newest, 0);
  // This is the control: if the library set the flag itself, the next check would say nothing
  // about the guard.
  EXPECT_FALSE(CloseOnExec(libraryDefault)) << "libsndfile now sets it itself";
  EXPECT_TRUE(CloseOnExec(newest));
  EXPECT_FALSE(CloseOnExec(before));

  CloseOnExecAboveStderr();
  EXPECT_TRUE(CloseOnExec(before));
  EXPECT_TRUE(CloseOnExec(libraryDefault));
  EXPECT_FALSE(CloseOnExec(2));
  sf_close(guarded);
  sf_close(unguarded);
  close(before);
}

}  // namespace
}  // namespace tavro
