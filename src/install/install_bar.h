#pragma once
// Where the progress page's bar stands. An install has four parts, in this
// order: the core package's download and unpack, then the tool package's
// download and unpack. Each part owns a share of the bar proportional to its
// bytes (a package's size counts once for its download and once for its
// unpack); over an existing install the core's parts own nothing.
//
// Sizes arrive late: the core's with its download's first report, the tool's
// only when its own download begins. Until then a package counts as large as
// the other one (both unknown: equal). When a size becomes known, what is
// left of the bar is shared out again from where the bar stands, so the bar
// never moves back. It stops one short of the end until the install is
// complete.
//
// Plain arithmetic, no window: the page feeds it and sets the control.
#include <array>
#include <cstdint>

namespace trellan {

// The bar's range; positions run from kBarMinimum to kBarMaximum.
inline constexpr int kBarMinimum = 1;
inline constexpr int kBarMaximum = 1000;

enum class InstallPart { kCoreDownload, kCoreUnpack, kToolDownload, kToolUnpack };
enum class InstallPackage { kCore, kTool };

class CInstallBar {
 public:
  // `coreSkipped`: an existing install, where no core package is fetched.
  explicit CInstallBar(bool coreSkipped);

  // The package's size in bytes (0 is taken as unknown). The first size
  // given for a package holds; the rest of the bar is shared out again.
  void SetPackageSize(InstallPackage package, uint64_t bytes);

  // `done` of the part (0 to 1) is finished; returns the bar's position,
  // never lower than any before and below kBarMaximum.
  int Advance(InstallPart part, double done);

  // The install is complete: kBarMaximum.
  int Complete();

  int Position() const { return m_position; }

 private:
  static constexpr size_t kParts = 4;

  double Weight(size_t part) const;
  // The weight from the anchor up to `done` of `part`.
  double WeightFromAnchor(size_t part, double done) const;
  // The bar as it stands becomes the start of the rest of the bar.
  void Reanchor();

  bool m_coreSkipped;
  std::array<uint64_t, 2> m_sizes{};  // by InstallPackage; 0 unknown

  // Where the bar was last shared out: that point of that part sits at that position.
  size_t m_anchorPart = 0;
  double m_anchorDone = 0;
  int m_anchorPosition = kBarMinimum;

  // The furthest point reported.
  size_t m_part = 0;
  double m_done = 0;
  int m_position = kBarMinimum;
};

}  // namespace trellan
