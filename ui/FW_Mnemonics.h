#pragma once

// Buttons and check boxes underline their mnemonic letters only while Alt
// is held (on Windows also where the system is set to show them always),
// as Windows draws them: at rest the windows look as designed. Installs
// itself once over the application's style; call it once the application
// object exists. The same style frames check boxes visibly where the
// palette is a high-contrast one.
void InstallMnemonicUnderlines();
// Whether mnemonic letters are underlined now.
bool MnemonicsShown();
