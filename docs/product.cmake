# Every setting of one product, in one file: the example of docs/shipping.md.
#
#   cmake --preset product --fresh -C /srv/acme-studio/product.cmake
#   cmake --build --preset product --target package msi manifests
#
# An ARM64 product from the same file: the Windows AArch64 JDK as
# TOBRILUNEX_RUNTIME_JDK, in a build folder of its own (docs/shipping.md):
#
#   cmake --preset product -B build/product-arm64 --fresh -C /srv/acme-studio/product.cmake \
#         -DTOBRILUNEX_RUNTIME_JDK=/srv/acme-studio/OpenJDK17U-jdk_aarch64_windows_hotspot_17.0.15_6.zip
#
# Copy it, put your own values in, and keep it with your product. The test
# suite configures and builds this very file (with shipFolder pointing at
# parts it makes), so what the guide shows always works.

# The build folder remembers which file configured it, and what the file
# said: a build after the file was edited stops and asks for the configure
# command again, instead of building with the old values.
set(TOBRILUNEX_PRODUCT_FILE "${CMAKE_CURRENT_LIST_FILE}" CACHE FILEPATH "The product's settings file" FORCE)

# Where the product's parts and keys lie on the build machine: a variable of
# this file alone (no CACHE), which the paths below are made of. Every
# setting with CACHE must be one the build knows: a misspelt one is refused.
set(shipFolder "/srv/acme-studio")

# --- What the product is called, by whom, and which version -----------------
set(appName "Acme Studio" CACHE STRING "Product name")
set(jarName "acme-studio.jar" CACHE STRING "File name of the application archive in app/")
set(makerName "Acme Ltd" CACHE STRING "The maker's name")
set(legalNotice "© 2026 Acme Ltd. All rights reserved." CACHE STRING "Legal notice")
set(fileDescription "Acme Studio" CACHE STRING "What Task Manager and the firewall prompt show")
set(productVersion "4.2.0" CACHE STRING "Product version, three numbers")
set(iconSource "${shipFolder}/icon.svg" CACHE FILEPATH "The product's icon")

# --- The parts -------------------------------------------------------------
set(TOBRILUNEX_PACKAGE_JAR "${shipFolder}/acme-studio.jar" CACHE FILEPATH "Application archive")
# The Java runtime is linked from the JDK's vendor's Windows download on this
# machine (jmods/ inside; for JDK 24 and later the vendor's separate jmods
# download unpacked into it); the modules are those the archive needs, and
# those it looks up only at run time, which jdeps cannot see.
set(TOBRILUNEX_RUNTIME_JDK "${shipFolder}/OpenJDK17U-jdk_x64_windows_hotspot_17.0.15_6.zip" CACHE FILEPATH
    "The Windows JDK, a .zip or a folder")
set(TOBRILUNEX_RUNTIME_ADD_MODULES "jdk.crypto.ec,jdk.localedata" CACHE STRING "Modules besides those jdeps finds")

# --- The bill of materials beside each package ------------------------------
set(TOBRILUNEX_SOURCE_URL "https://git.acme.example/acme-studio/launcher.git" CACHE STRING
    "Where the launcher's source is kept, for the bill of materials")

# --- Signing: the launcher, the branded javaw.exe and the installer --------
set(TOBRILUNEX_SIGN_PKCS12 "${shipFolder}/keys/signer.p12" CACHE FILEPATH "Signing key and chain")
set(TOBRILUNEX_SIGN_PASSWORD_FILE "${shipFolder}/keys/signer.pass" CACHE FILEPATH "Its password, on the first line")
set(TOBRILUNEX_SIGN_CA_FILE "${shipFolder}/keys/root.pem" CACHE FILEPATH "CA to verify every signature against")
# The CA's RFC 3161 time-stamping server, as its signing instructions name it:
# a timestamp keeps every signature valid after the certificate has expired.
# Without it the signatures end with the certificate (at most 460 days for a
# certificate issued since March 2026), and configuring warns of it
# (docs/signing.md, Timestamps). Building needs the server reachable.
set(TOBRILUNEX_SIGN_TIMESTAMP_URL "http://timestamp.example.com" CACHE STRING "The CA's RFC 3161 timestamp server")

# --- The installer ---------------------------------------------------------
set(TOBRILUNEX_MSI_SCOPE "perMachine" CACHE STRING "perUser or perMachine")
set(TOBRILUNEX_MSI_FILE_TYPES ".acd=Acme Studio drawing;.ackit=Acme Studio kit" CACHE STRING
    "Document types that open with the product")
set(TOBRILUNEX_MSI_DESKTOP_SHORTCUT ON CACHE BOOL "A shortcut on the desktop")

# --- Add/Remove Programs' links (empty: not written) ----------------------
set(TOBRILUNEX_MSI_ABOUT_URL "https://acme.example.com/" CACHE STRING "The publisher's page")
set(TOBRILUNEX_MSI_HELP_URL "https://acme.example.com/support" CACHE STRING "Where users get help")
set(TOBRILUNEX_MSI_CONTACT "Acme Ltd support" CACHE STRING "Whom to contact")

# --- The package manager's manifests (target manifests) ------------------
set(TOBRILUNEX_MANIFEST_ID "AcmeLtd.AcmeStudio" CACHE STRING "Publisher.Product")
# Where the packages are published, as patterns: {version} is the package's
# version, {file} its file name (URL-encoded), so the next release needs only
# productVersion changed.
set(TOBRILUNEX_MANIFEST_MSI_URL "https://downloads.acme.example.com/{version}/{file}" CACHE STRING
    "Where the installer is published")
set(TOBRILUNEX_MANIFEST_ZIP_URL "https://downloads.acme.example.com/{version}/{file}" CACHE STRING
    "Where the ZIP is published")
set(TOBRILUNEX_MANIFEST_LICENSE "Proprietary" CACHE STRING "The licence line")
