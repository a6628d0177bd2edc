// What Explorer and the system read from morvane-converter.exe itself, without running it: the
// icon in every size, the version resource, and the manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/win32/resource.h"

namespace {

namespace fs = std::filesystem;

// The program under test sits at MHC_CONVERTER_FROM_TESTS relative to this test executable's own
// folder, and lexically_normal folds any ".." in that relative path.
fs::path Program() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return (fs::path(path).parent_path() / MHC_CONVERTER_FROM_TESTS).lexically_normal();
}

// The program's file as resources only: nothing of it runs.
class Resources : public testing::Test {
 protected:
  void SetUp() override {
    // Loading as a data file and image resource maps the file without running its entry point, so
    // only its resources can be read.
    module_ = LoadLibraryExA(Program().string().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << Program() << ": " << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  // Returns an empty string when the resource is absent, which the tests treat as "missing". The
  // bytes are copied out because the locked pointer is only valid while module_ is loaded.
  std::string Resource(LPCSTR type, LPCSTR name) const {
    HRSRC found = FindResourceA(module_, name, type);
    if (!found) return {};
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module_, found)));
    return std::string(data, SizeofResource(module_, found));
  }
  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// One 14-byte entry of an icon group, packed to 2 so that sizeof matches the resource's layout;
// the group's 6-byte header holds the entry count at offset 4.
struct IconDirectoryEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(Resources, TheIconHasEverySizeInFullColour) {
  const std::string group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_FORM1));
  ASSERT_GE(group.size(), 6u);
  WORD count;
  std::memcpy(&count, group.data() + 4, sizeof count);
  // The size must match exactly before any entry is read. For example, five images give 6 + 5 * 14
  // = 76 bytes, so a truncated or padded group fails here.
  ASSERT_EQ(group.size(), 6 + count * sizeof(IconDirectoryEntry));
  std::set<std::pair<int, int>> images;
  for (WORD i = 0; i < count; ++i) {
    IconDirectoryEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    // A width of 0 is 256.
    images.insert({entry.width ? entry.width : 256, entry.bits});
    // Each group entry must point at an RT_ICON image that is really present in the file.
    EXPECT_FALSE(Resource(RT_ICON, MAKEINTRESOURCEA(entry.id)).empty()) << "image " << entry.id;
  }
  // Pairs of width and bit depth go into a set, so a repeated image collapses and any extra or
  // missing size fails the comparison.
  EXPECT_EQ(images,
            (std::set<std::pair<int, int>>{{16, 32}, {24, 32}, {32, 32}, {48, 32}, {256, 32}}));
}

TEST_F(Resources, TheVersionResourceNamesTheProgram) {
  const std::string path = Program().string();
  DWORD ignored = 0;
  // The size is 0 when the file has no version resource, which leaves the vector empty.
  std::vector<char> info(GetFileVersionInfoSizeA(path.c_str(), &ignored));
  ASSERT_FALSE(info.empty()) << "no version resource";
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word holds the major number and the low word the minor, so MAKELONG(2, 1) is
  // 0x00010002.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(2, 1)) << "1.2";
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(2, 1));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  auto text = [&info](const char* name) {
    char* value = nullptr;
    UINT size = 0;
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &size) ||
        !value) {
      return std::string("<none>");
    }
    return std::string(value);
  };
  EXPECT_EQ(text("FileVersion"), MHC_VERSION);
  EXPECT_EQ(text("ProductVersion"), MHC_VERSION);
  EXPECT_EQ(text("ProductName"), "Morvane Converter");
  EXPECT_EQ(text("OriginalFilename"), "morvane-converter.exe");
  EXPECT_EQ(text("FileDescription"),
            "Morvane Converter: Morvane calendar exports into Halvory items");
  EXPECT_EQ(text("LegalCopyright"),
            "Copyright (c) 2026 The Morvane converter developers, MIT licence");
}

TEST_F(Resources, TheManifestAsksForTheModernControlsAndPerMonitorDpi) {
  const std::string manifest = Resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
  ASSERT_FALSE(manifest.empty()) << "no manifest";
  for (const char* part : {
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
           "PerMonitorV2",
           R"(<requestedExecutionLevel level="asInvoker")",
           // Windows 10 and 11
           R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
       }) {
    // This is a plain substring search, so attribute order and spacing must match exactly.
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

}  // namespace
