/*
 * Runs the folder page. The edit box starts with the install context's base folder, and every
 * change to it, typed or set after browsing, is written straight back to the context. Next checks
 * the folder held by the context, so the folder that is checked is the one the install will use.
 */
#include "wizard/page2.h"

#include <objbase.h>
#include <shlobj.h>
#include <wrl/client.h>

#include "app/install_context.h"
#include "res/resource.h"
#include "support/com_apartment.h"
#include "wizard/install_folder_check.h"
#include "wizard/master_dlg.h"
#include "wizard/wizard_messages.h"

namespace trellan {

void CPage2::DoDataExchange() {
  ui::DDX_Control(*this, IDC_FOLDER_EDIT, m_folderEdit);
  ui::DDX_Control(*this, IDC_OVERWRITE_NOTE, m_overwriteNote);
  ui::DDX_Control(*this, IDC_CHANGE_FOLDER, m_browseButton);
}

BOOL CPage2::OnInitDialog() {
  CNewWizPage::OnInitDialog();
  m_folderEdit.SetWindowText(CInstallContext::Instance().GetBaseFolder());
  return TRUE;
}

int CPage2::OnWizardNext() {
  if (m_folderEdit.GetWindowText().empty()) return -1;
  // The context's folder rather than the edit text: each EN_CHANGE has already handed the text to
  // SetBaseFolder.
  const FolderCheck check = CheckInstallFolder(CInstallContext::Instance().GetBaseFolder());
  if (check.refusal != FolderRefusal::kNone) {
    // The frame's caption titles the warning, so the warning reads as coming from the wizard.
    const std::wstring caption = ui::CWindow(GetParent()).GetWindowText();
    (void)::MessageBoxW(m_hWnd, FolderRefusalText(check).c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);  // OK is its only answer
    (void)::SetFocus(m_folderEdit.GetSafeHwnd());  // the previous focus is of no use
    return -1;
  }
  (void)::PostMessageW(GetParent(), WM_SET_BANNER_TEXT, reinterpret_cast<WPARAM>(kBannerInstalling), 0);  // a lost post only leaves the old banner
  return 0;
}

void CPage2::BrowseForFolder() {
  // The shell's folder browser needs COM on this thread; the apartment is held until the browse
  // and the freeing below are done.
  ScopedComApartment apartment;
  Microsoft::WRL::ComPtr<IMalloc> allocator;
  if (FAILED(::SHGetMalloc(allocator.GetAddressOf())) || !allocator) return;

  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW browse{};
  browse.hwndOwner = m_hWnd;
  browse.pszDisplayName = displayName;
  browse.lpszTitle = kBrowseFolderTitle;
  browse.ulFlags = BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  // Null when the user cancels, and then the context and the edit box stay unchanged.
  PIDLIST_ABSOLUTE picked = ::SHBrowseForFolderW(&browse);
  if (picked) {
    wchar_t path[MAX_PATH] = {};
    // Fails for a pick that has no file-system path, which also leaves everything as it was.
    if (::SHGetPathFromIDListW(picked, path)) {
      CInstallContext& context = CInstallContext::Instance();
      context.SetBaseFolder(path);
      // Raises the edit box's change notification: SetBaseFolder runs again with the same folder.
      m_folderEdit.SetWindowText(context.GetBaseFolder());
    }
  }
  // The ID list came from the shell allocator, so it is returned to that allocator; picked may be
  // null after a cancel.
  allocator->Free(picked);
}

bool CPage2::OnCommand(int id, int notifyCode, HWND control) {
  if (id == IDC_CHANGE_FOLDER && notifyCode == BN_CLICKED) {
    BrowseForFolder();
    return true;
  }
  if (id == IDC_FOLDER_EDIT && notifyCode == EN_CHANGE) {
    CInstallContext::Instance().SetBaseFolder(m_folderEdit.GetWindowText());
    return true;
  }
  return CNewWizPage::OnCommand(id, notifyCode, control);
}

bool CPage2::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (IsControlColourMessage(message)) return false;  // the system's dialog colours
  return CNewWizPage::OnMessage(message, wParam, lParam, result);
}

}  // namespace trellan
