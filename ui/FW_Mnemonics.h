#pragma once

// Buttons and check boxes underline their mnemonic letters only while Alt
// is held (on Windows also where the system is set to show them always),
// as Windows draws them: at rest the windows look as designed. Installs
// itself once over the application's style; call it once the application
// object exists.
void InstallMnemonicUnderlines();
// Whether mnemonic letters are underlined now.
bool MnemonicsShown();
