#!/usr/bin/env bash
# Writes, beside the Windows downloads in DIST, the winget manifest set
# (winget/manifests/l/Lumenwick/Lumenwick/VERSION/) and the scoop manifest
# (lumenwick.json), each naming the downloads' SHA-256 hashes. tools/release.sh
# calls it.
#   tools/release-manifests.sh DIST VERSION URL SUMMARY LICENCE PUBLISHER
set -euo pipefail
dist=$1 version=$2 url=$3 summary=$4 licence=$5 publisher=$6
sha() { sha256sum "$dist/$1" | cut -d' ' -f1; }
upper() { tr a-f A-F <<<"$1"; }
for f in "lumenwick-$version-x86-setup.exe" "lumenwick-$version-x64-setup.exe" \
         "lumenwick-$version-x86.zip" "lumenwick-$version-x64.zip"; do
  [ -f "$dist/$f" ] || { echo "release-manifests.sh: no $dist/$f" >&2; exit 1; }
done

id=Lumenwick.Lumenwick
winget=$dist/winget/manifests/l/Lumenwick/Lumenwick/$version
mkdir -p "$winget"
cat > "$winget/$id.yaml" <<EOF
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.version.1.6.0.schema.json
PackageIdentifier: $id
PackageVersion: $version
DefaultLocale: en-US
ManifestType: version
ManifestVersion: 1.6.0
EOF
# The installer is NSIS's, per user: /S installs silently; the uninstall
# entry is HKCU\...\Uninstall\Lumenwick, which winget matches by ProductCode.
cat > "$winget/$id.installer.yaml" <<EOF
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.installer.1.6.0.schema.json
PackageIdentifier: $id
PackageVersion: $version
MinimumOSVersion: 6.1.7601.0
InstallerType: nullsoft
Scope: user
InstallModes:
- interactive
- silent
InstallerSwitches:
  Silent: /S
  SilentWithProgress: /S
UpgradeBehavior: install
ProductCode: Lumenwick
Installers:
- Architecture: x86
  InstallerUrl: $url/lumenwick-$version-x86-setup.exe
  InstallerSha256: $(upper "$(sha "lumenwick-$version-x86-setup.exe")")
- Architecture: x64
  InstallerUrl: $url/lumenwick-$version-x64-setup.exe
  InstallerSha256: $(upper "$(sha "lumenwick-$version-x64-setup.exe")")
ManifestType: installer
ManifestVersion: 1.6.0
EOF
cat > "$winget/$id.locale.en-US.yaml" <<EOF
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.defaultLocale.1.6.0.schema.json
PackageIdentifier: $id
PackageVersion: $version
PackageLocale: en-US
Publisher: $publisher
PackageName: Lumenwick
License: $licence
ShortDescription: $summary
Description: A small Japanese window and a command-line tool, lumenwick-cli, that encrypt and decrypt files with a password. The format is no modern authenticated encryption.
ReleaseNotesUrl: $url/lumenwick-$version-notes.md
Moniker: lumenwick
Tags:
- encryption
- file
ManifestType: defaultLocale
ManifestVersion: 1.6.0
EOF

# scoop: the zips, unpacked; lumenwick-cli on the PATH, the window in the
# Start menu.
cat > "$dist/lumenwick.json" <<EOF
{
    "version": "$version",
    "description": "$summary",
    "homepage": "$url",
    "license": "$licence",
    "architecture": {
        "64bit": {
            "url": "$url/lumenwick-$version-x64.zip",
            "hash": "$(sha "lumenwick-$version-x64.zip")",
            "extract_dir": "lumenwick-$version-x64"
        },
        "32bit": {
            "url": "$url/lumenwick-$version-x86.zip",
            "hash": "$(sha "lumenwick-$version-x86.zip")",
            "extract_dir": "lumenwick-$version-x86"
        }
    },
    "bin": "lumenwick-cli.exe",
    "shortcuts": [
        [
            "lumenwick.exe",
            "Lumenwick"
        ]
    ]
}
EOF
