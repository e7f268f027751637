// --threads N reaches the library's device through the affinity of the thread
// that creates the converter: the device works on N threads, the thread gets
// its whole CPU set back, and the bytes do not depend on the count.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <random>
#include <vector>

#include <ze2Zez3OZarozo.h>
#include "tools/stereoconv/bitmap.h"
#include "tools/stereoconv/converter.h"

namespace {

using stereoconv::FrameSize;

int threadsOfThisProcess() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

std::vector<std::uint8_t> noisePicture(FrameSize size) {
  std::vector<std::uint8_t> bitmap;
  stereoconv::prepareBitmap(bitmap, size);
  std::mt19937 random(7);
  for (std::size_t i = stereoconv::kBitmapHeaderBytes; i < bitmap.size(); ++i)
    bitmap[i] = static_cast<std::uint8_t>(random());
  return bitmap;
}

std::vector<std::uint8_t> convertTwice(stereoconv::LibraryConverter& converter, const std::vector<std::uint8_t>& input,
                                       FrameSize size) {
  std::vector<std::uint8_t> output;
  stereoconv::prepareBitmap(output, size);
  EXPECT_TRUE(converter.convert(input, output));
  EXPECT_TRUE(converter.convert(input, output));
  return output;
}

TEST(ConverterThreads, TheDeviceWorksOnTheGivenThreadsAndTheCallerKeepsItsCpus) {
  cpu_set_t before;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
  if (CPU_COUNT(&before) < 3) GTEST_SKIP() << "needs three CPUs or more";

  const FrameSize size{1920, 1080};
  const std::vector<std::uint8_t> input = noisePicture(size);
  const int threadsAtStart = threadsOfThisProcess();
  std::vector<std::uint8_t> narrowed;
  {
    stereoconv::LibraryConverter converter(ROVI3D_OUTPUT_RED_CYAN, ROVI3D_FIELD_NONE, 100,
                                           stereoconv::CpuSet::first(stereoconv::CpuSet::ofThisThread(), 2));
    cpu_set_t during;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof during, &during), 0);
    EXPECT_TRUE(CPU_EQUAL(&before, &during));
    narrowed = convertTwice(converter, input, size);
    // The caller and at most one helper.
    EXPECT_LE(threadsOfThisProcess(), threadsAtStart + 1);
  }
  stereoconv::LibraryConverter everyCpu(ROVI3D_OUTPUT_RED_CYAN, ROVI3D_FIELD_NONE, 100);
  EXPECT_EQ(convertTwice(everyCpu, input, size), narrowed);
}

} // namespace
