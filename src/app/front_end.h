// front_end.h: what the main window shows besides the log and the bars (the controls' enabled
// state, the ticks, the profile list, the version label, the wait window), and the interface
// through which the engine hands it to a front end. The engine owns this state; the Qt window
// draws it, the headless front end only keeps it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/reporter.h"

namespace lumetra {

// The controls an update run disables, in the order it disables and enables them again.
enum class Control : std::size_t {
  cxbAtualizar,
  cxcbAtualizaBancoDados,
  cxcbAtualizaPrograma,
  cxcbAtualizaPDV,
  cxcbSchemasNFe,
  cxcbBancoDados,
  cxbNovaConexao,
  cxcbSchemasNFSe,
};
inline constexpr std::size_t kControlCount = 8;

// The five update boxes.
enum class Box : std::size_t {
  cxcbAtualizaBancoDados,
  cxcbAtualizaPrograma,
  cxcbAtualizaPDV,
  cxcbSchemasNFe,
  cxcbSchemasNFSe,
};
inline constexpr std::size_t kBoxCount = 5;
// The boxes' captions, in the order of Box.
inline constexpr const char* kBoxCaptions[kBoxCount] = {
    "Atualizar base de dados", "Atualizar programa Quelmar", "Atualizar programa Frente de Loja",
    "Schemas NFe", "Schemas NFSe"};

// The control that shows a box.
constexpr Control control_of(Box box) {
  constexpr Control kControls[kBoxCount] = {Control::cxcbAtualizaBancoDados,
                                            Control::cxcbAtualizaPrograma, Control::cxcbAtualizaPDV,
                                            Control::cxcbSchemasNFe, Control::cxcbSchemasNFSe};
  return kControls[static_cast<std::size_t>(box)];
}

struct MainWindowState {
  std::array<bool, kControlCount> enabled{true, true, true, true, true, true, true, true};
  // Only the program box starts ticked.
  std::array<bool, kBoxCount> checked{false, true, false, false, false};
  std::vector<std::string> profiles;  // the items of the profile combo box, in file order
  int profile_index = -1;             // the selected item; -1 for none
  std::string profile_text;           // the combo box's text
  std::string cxlVersao = "1.0.0.1";  // the version label until start-up reads the file's own

  bool is_enabled(Control control) const { return enabled[static_cast<std::size_t>(control)]; }
  bool is_checked(Box box) const { return checked[static_cast<std::size_t>(box)]; }
};

class FrontEnd : public Reporter {
 public:
  // Shows the small wait window with message, replacing one already shown.
  virtual void ShowWaitWindow(std::string_view message) = 0;
  // Closes the wait window, if one is shown.
  virtual void HideWaitWindow() = 0;
  // The controls changed; show them as state says.
  virtual void show_state(const MainWindowState& state) = 0;
};

}  // namespace lumetra
