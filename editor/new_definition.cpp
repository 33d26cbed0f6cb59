// The start of a new definition: the KORAPOST preset or field 1 defined by the user.
#include <array>

#include "definition/definition.hpp"
#include "dialogs/dialogs.hpp"
#include "editor/editor.hpp"
#include "formats/formats.hpp"
#include "model/model.hpp"

namespace zelk {

namespace {

struct PresetField {
  const char* name;
  int length;
};

// The fields KORAPOST expects, in their order: string fields, not indexed, 264 bytes in all.
constexpr std::array<PresetField, 11> PresetFieldList{{
    {"ORG. NAME", 35},
    {"CONTACT", 25},
    {"TITLE", 20},
    {"ADDRESS", 30},
    {"CITY", 20},
    {"STATE/PROVINCE", 2},
    {"POSTAL CODE", 10},
    {"PHONE", 17},
    {"MAIL CODE 1", 35},
    {"MAIL CODE 2", 35},
    {"MAIL CODE 3", 35},
}};

}  // namespace

void startNewDefinition(Ui& ui, FieldTable& table, EditorView& view, DefinitionPlace& place) {
  view = EditorView{};
  if (AskYesNo(ui, "WILL THE NEW DATAFILE WILL BE ACCESSED BY KORAPOST?")) {
    for (const PresetField& preset : PresetFieldList) {
      FieldEntry entry;
      entry.name = preset.name;
      entry.dataClass = String;
      entry.length = static_cast<std::int16_t>(preset.length);
      entry.detail = NotIndexed;
      table.append(entry);
    }
    EditorLoop(ui, table, view, place, EditorStep::RedrawList);
  }
  EditorLoop(ui, table, view, place, defineAndAppend(ui, table, view));
}

}  // namespace zelk
