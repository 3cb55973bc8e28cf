// The dialog resources, the menu bar and the icon of QERN, as data for the
// window layer. Texts are the English resource texts with their "N>"
// prefixes; the localization replaces them at run time.
#pragma once

#include <vector>

#include "platform/ui/ui.h"

// Every dialog template of QERN (103, 105, 109, 110, 111, 113 to 120).
const std::vector<DialogTemplate>& DialogResources();
// Menu bar 108 with its button texts taken from the string table.
MenuBarTemplate MenuBarResource();
// Registers the templates and icon 101 with the window layer.
void RegisterShellResources();
