/*
 * Keeps the progress bar's position as a share of weighted parts, measured from an anchor. Advance
 * records the furthest point reached. WeightFromAnchor sums the weight from the anchor up to that
 * point, and its share of the whole remaining weight maps onto the positions left after the
 * anchor's. SetPackageSize re-anchors before a weight changes, so progress already shown keeps its
 * position.
 */
#include "install/install_bar.h"

#include <algorithm>

namespace trellan {
namespace {

size_t PartIndex(InstallPart part) { return static_cast<size_t>(part); }

// Parts 0 and 1 are the core's download and unpack; parts 2 and 3 are the tool's.
InstallPackage PackageOf(size_t part) { return part < 2 ? InstallPackage::kCore : InstallPackage::kTool; }

}  // namespace

CInstallBar::CInstallBar(bool coreSkipped) : m_coreSkipped(coreSkipped) {
  if (coreSkipped) m_anchorPart = m_part = PartIndex(InstallPart::kToolDownload);
}

double CInstallBar::Weight(size_t part) const {
  const InstallPackage package = PackageOf(part);
  if (package == InstallPackage::kCore && m_coreSkipped) return 0;
  const uint64_t own = m_sizes[static_cast<size_t>(package)];
  if (own != 0) return static_cast<double>(own);
  // Unknown: as large as the other package, or equal shares when neither is known.
  const uint64_t other = m_sizes[1 - static_cast<size_t>(package)];
  // Example: the core is known at 300 bytes and the tool is not. Each tool part then weighs 300,
  // so the four parts share 1200.
  return m_coreSkipped || other == 0 ? 1.0 : static_cast<double>(other);
}

double CInstallBar::WeightFromAnchor(size_t part, double done) const {
  if (part < m_anchorPart) return 0;
  if (part == m_anchorPart) return std::max(done - m_anchorDone, 0.0) * Weight(part);
  double weight = (1.0 - m_anchorDone) * Weight(m_anchorPart);
  for (size_t between = m_anchorPart + 1; between < part; ++between) weight += Weight(between);
  return weight + done * Weight(part);
}

void CInstallBar::Reanchor() {
  m_anchorPart = m_part;
  m_anchorDone = m_done;
  m_anchorPosition = m_position;
}

void CInstallBar::SetPackageSize(InstallPackage package, uint64_t bytes) {
  uint64_t& size = m_sizes[static_cast<size_t>(package)];
  // A zero size, or a second size for the same package, changes nothing, so each package
  // re-anchors the bar at most once.
  if (bytes == 0 || size != 0) return;
  Reanchor();
  size = bytes;
}

int CInstallBar::Advance(InstallPart part, double done) {
  if (m_position == kBarMaximum) return m_position;  // complete
  const size_t index = PartIndex(part);
  done = std::clamp(done, 0.0, 1.0);
  // A report behind the furthest point is ignored, so the share never shrinks.
  if (index > m_part || (index == m_part && done > m_done)) {
    m_part = index;
    m_done = done;
  }
  const double rest = WeightFromAnchor(kParts - 1, 1.0);
  const double share = rest > 0 ? WeightFromAnchor(m_part, m_done) / rest : 1.0;
  // The small addition keeps a share that is a whole position in exact
  // arithmetic (a third of 750) from landing just below it in floating point.
  const int position = m_anchorPosition + static_cast<int>(share * (kBarMaximum - m_anchorPosition) + 1e-9);
  // The lower bound keeps the last position, so the bar never moves back. The upper bound holds it
  // one short of the end; only Complete reaches kBarMaximum.
  m_position = std::clamp(position, m_position, kBarMaximum - 1);
  return m_position;
}

int CInstallBar::Complete() {
  m_part = kParts - 1;
  m_done = 1.0;
  m_position = kBarMaximum;
  return m_position;
}

}  // namespace trellan
