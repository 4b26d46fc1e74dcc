

KEPT = r"""
[package]
name = "Round"
silent = true
install_dir = "#Program Files#\\Round"
flags = ["folder-changeable", "keep-uninstaller", "register-uninstall"]

[uninstaller]

[[file]]
source = "{name}"
name = "{folder}\\{name}"
"""


def test_a_kept_uninstaller_removes_both_installations(prefix, tmp_path):
    """A second installation keeps the uninstaller and appends its own log:
    one run removes what both installed."""
    install(prefix, tmp_path / "one", KEPT.format(name="one.txt", folder="first"), {"one.txt": "1"})
    install(prefix, tmp_path / "two", KEPT.format(name="two.txt", folder="second"), {"two.txt": "2"})
    data = prefix.host_path(f"{FOLDER}\\uninstall.exe").read_bytes()
    assert data.count(struct.pack("<HH", 0x1235, 0)) >= 2, "two logs"
    assert prefix.host_path(f"{FOLDER}\\first\\one.txt").exists()
    result = uninstall(prefix, "/S")
    assert result.code == 0, result.lines
    assert not prefix.host_path(FOLDER).exists()
