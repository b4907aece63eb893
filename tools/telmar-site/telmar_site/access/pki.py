"""The site's own certificate authority (OpenSSL): it issues the server's
certificate and the stations' certificates, and keeps their revocation list.
Everything lives in the server site's ca/ folder, private to its owner."""
import datetime
import ipaddress
import os
import secrets
import tempfile

from .. import common
from ..errors import ToolError

CA_DIR = "ca"
CA_CERT = "ca.crt"
CA_KEY = "ca.key"
CRL = "crl.pem"
CA_DAYS = 3650
CERT_DAYS = 825
# The server refuses every client once its revocation list has expired, so
# the list is issued for as long as the authority lives; revoke renews it.
CRL_DAYS = CA_DAYS

# Paths are relative: openssl runs in the ca/ folder, so the site can move.
CONFIG = f"""[ ca ]
default_ca = site_ca

[ site_ca ]
dir = .
database = $dir/index.txt
new_certs_dir = $dir/issued
certificate = $dir/{CA_CERT}
private_key = $dir/{CA_KEY}
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = sha256
default_days = {CERT_DAYS}
default_crl_days = {CRL_DAYS}
policy = policy_name_only
unique_subject = no
copy_extensions = none

[ policy_name_only ]
commonName = supplied
"""

STATION_EXTENSIONS = """basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth
"""

KEY_OPTIONS = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def ca_dir(site):
    return site.file(CA_DIR)


def openssl(site, *arguments, what):
    """openssl in the ca/ folder; whatever it writes is private."""
    with common.private_files():
        return common.run(["openssl", *arguments], cwd=ca_dir(site), what=what)


def make_authority(site):
    """A new authority whose name no other site's shares."""
    with common.private_files():
        os.mkdir(ca_dir(site), 0o700)
        os.mkdir(os.path.join(ca_dir(site), "issued"), 0o700)
    for name, text in (("openssl.cnf", CONFIG), ("index.txt", ""), ("index.txt.attr", "unique_subject = no\n"),
                       ("serial", secrets.token_hex(8).upper() + "\n"), ("crlnumber", "01\n")):
        common.write_private(os.path.join(ca_dir(site), name), text)
    subject = f"/CN=TELMAR site authority {secrets.token_hex(4)}"
    openssl(site, "req", "-x509", *KEY_OPTIONS, "-keyout", CA_KEY, "-out", CA_CERT, "-days", str(CA_DAYS),
            "-subj", subject, "-addext", "basicConstraints=critical,CA:true",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", what="making the certificate authority")
    os.chmod(os.path.join(ca_dir(site), CA_CERT), 0o644)
    write_crl(site)


def subject_alt_names(names):
    entries = []
    for name in names:
        try:
            entries.append(f"IP:{ipaddress.ip_address(name)}")
        except ValueError:
            entries.append(f"DNS:{name}")
    return ",".join(dict.fromkeys(entries))


def issue(site, name, key_file, cert_file, extensions):
    """A key and a certificate with common name `name`, signed by the site's
    authority; returns the certificate's serial (hex)."""
    with tempfile.TemporaryDirectory(dir=ca_dir(site)) as work:
        request = os.path.join(work, "request.csr")
        extension_file = os.path.join(work, "extensions.cnf")
        common.write_private(extension_file, extensions)
        openssl(site, "req", "-new", *KEY_OPTIONS, "-keyout", key_file, "-out", request, "-subj", f"/CN={name}",
                what=f"making the key of {name}")
        openssl(site, "ca", "-batch", "-config", "openssl.cnf", "-notext", "-in", request, "-out", cert_file,
                "-extfile", extension_file, what=f"issuing the certificate of {name}")
    os.chmod(key_file, 0o600)
    os.chmod(cert_file, 0o644)
    return openssl(site, "x509", "-noout", "-serial", "-in", cert_file,
                   what="reading a serial").stdout.strip().split("=", 1)[1]


SERVER_SERIAL = "server.serial"


def issue_server(site, names, key_file, cert_file):
    """The server's certificate, naming every host name and address that
    stations may connect to; kept apart from the stations' in the listing."""
    extensions = ("basicConstraints = critical, CA:false\nkeyUsage = critical, digitalSignature, keyEncipherment\n"
                  f"extendedKeyUsage = serverAuth\nsubjectAltName = {subject_alt_names(names)}\n")
    serial = issue(site, names[0], key_file, cert_file, extensions)
    common.write_private(os.path.join(ca_dir(site), SERVER_SERIAL), serial + "\n")


def issue_station(site, name, key_file, cert_file):
    return issue(site, name, key_file, cert_file, STATION_EXTENSIONS)


# The certificates of a cluster's own machines and of its administrator are
# named KIND:NAME; a station's name has no colon, so no station can pass
# for one of them, and the listing of stations leaves them out.
MACHINE_NAME_MARK = ":"


def issue_machine(site, name, addresses, key_file, cert_file):
    """A certificate that serves (names `addresses`) and logs in as `name`
    (a node's replication, etcd's peers, the REST API between nodes)."""
    extensions = ("basicConstraints = critical, CA:false\nkeyUsage = critical, digitalSignature, keyEncipherment\n"
                  "extendedKeyUsage = serverAuth, clientAuth\n"
                  + (f"subjectAltName = {subject_alt_names(addresses)}\n" if addresses else ""))
    return issue(site, name, key_file, cert_file, extensions)


def write_crl(site):
    openssl(site, "ca", "-config", "openssl.cnf", "-gencrl", "-out", CRL, what="writing the revocation list")
    os.chmod(os.path.join(ca_dir(site), CRL), 0o644)


def issued(site):
    """Every certificate the authority issued: dicts with name, serial,
    expires (date) and revoked (bool), in the order issued."""
    index = os.path.join(ca_dir(site), "index.txt")
    if not os.path.isfile(index):
        raise ToolError(f"{site.path} has no certificate authority: create it with --listen")
    certificates = []
    with open(index, encoding="utf-8") as lines:
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 6:
                continue
            status, expires, _, serial, _, subject = fields[:6]
            certificates.append({
                "name": subject.split("CN=", 1)[-1], "serial": serial, "revoked": status == "R",
                "expires": datetime.datetime.strptime(expires.rstrip("Z"), "%y%m%d%H%M%S").date()})
    return certificates


def station_certificates(site):
    server = ""
    if os.path.isfile(os.path.join(ca_dir(site), SERVER_SERIAL)):
        with open(os.path.join(ca_dir(site), SERVER_SERIAL), encoding="utf-8") as serial:
            server = serial.read().strip()
    return [certificate for certificate in issued(site)
            if certificate["serial"] != server and MACHINE_NAME_MARK not in certificate["name"]]


def revoke(site, serial):
    openssl(site, "ca", "-config", "openssl.cnf", "-revoke", os.path.join("issued", f"{serial}.pem"),
            what=f"revoking the certificate {serial}")
