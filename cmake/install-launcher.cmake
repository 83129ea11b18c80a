# Run by `cmake --install`: the bin/trelmora link and the desktop launcher, which names the
# install prefix. Expects TRELMORA_PROGRAM_DIR and TRELMORA_APP_ID.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

file(MAKE_DIRECTORY "${root}/bin")
file(REMOVE "${root}/bin/trelmora")
file(CREATE_LINK "../${TRELMORA_PROGRAM_DIR}/trelmora" "${root}/bin/trelmora" SYMBOLIC)
message(STATUS "Installing: ${root}/bin/trelmora -> ../${TRELMORA_PROGRAM_DIR}/trelmora")

# Exec takes one quoted argument: inside the quotes ", `, $ and \ are escaped with a backslash,
# and every \ of the result is escaped again as the value of a string key; % is doubled.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/trelmora")
string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(launcher "${root}/share/applications/${TRELMORA_APP_ID}.desktop")
file(WRITE "${launcher}" "[Desktop Entry]
Type=Application
Version=1.0
Name=Trelmora
Comment=Links the Trelmora plug-ins of your design applications
Exec=\"${exec}\"
Icon=${TRELMORA_APP_ID}
Terminal=false
Categories=Graphics;
StartupWMClass=Trelmora
")
message(STATUS "Installing: ${launcher}")
