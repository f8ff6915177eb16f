// The menu's own labels in the interface's seven languages.
#include <array>
#include <utility>

#include "menu/menu.h"

namespace velkor::menu {

namespace {

// The update labels end in U+2026, one character, as the platforms write it.
constexpr Labels kEnglish{"About {}", "Check for Updates…", "Edit", "View", "Window", "Help"};

constexpr std::array<std::pair<std::string_view, Labels>, 6> kTranslated{{
    {"tr", {"Hakkında {}", "Güncellemeleri Denetle…", "Düzenle", "Görünüm", "Pencere", "Yardım"}},
    {"es", {"Acerca de {}", "Buscar actualizaciones…", "Edición", "Ver", "Ventana", "Ayuda"}},
    {"fr", {"À propos de {}", "Rechercher des mises à jour…", "Édition", "Affichage", "Fenêtre", "Aide"}},
    {"de", {"Über {}", "Nach Updates suchen…", "Bearbeiten", "Ansicht", "Fenster", "Hilfe"}},
    {"zh", {"关于 {}", "检查更新…", "编辑", "视图", "窗口", "帮助"}},
    {"ar", {"حول {}", "التحقق من التحديثات…", "تحرير", "عرض", "نافذة", "مساعدة"}},
}};

}  // namespace

const Labels& labels_for(std::string_view language) {
  // Whole, lower-case codes only: "DE" and "de-DE" are not rows of the table.
  for (const auto& [code, labels] : kTranslated) {
    if (code == language) return labels;
  }
  return kEnglish;
}

}  // namespace velkor::menu
