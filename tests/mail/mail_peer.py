# A real SMTP server for the mail tests: aiosmtpd on a loopback port.
#   mail_peer.py OUT_DIR PORT plain
#   mail_peer.py OUT_DIR PORT starttls|tls CERT KEY USER PASSWORD [MECHANISM_LEFT_OUT]
# "starttls" offers STARTTLS and requires it before anything else; "tls" speaks
# TLS from the first byte. Both require a login, over TLS only. Each EHLO and
# login attempt is appended to OUT_DIR/events.jsonl; an accepted message is
# kept as OUT_DIR/message.eml (the bytes received, dot-stuffing undone) and
# described, as Python's email package reads it, in OUT_DIR/message.json.
# Prints "ready" once it takes connections; ends when its standard input closes.
import base64, email, email.policy, json, logging, os, ssl, sys, warnings
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

out_dir, port, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def record(event):
    with open(os.path.join(out_dir, 'events.jsonl'), 'a') as f:
        f.write(json.dumps(event) + '\n')


def secure(server, session):
    return session.ssl is not None or server.transport.get_extra_info('ssl_object') is not None


class Handler:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        record({'event': 'ehlo', 'tls': secure(server, session)})
        return responses

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        parts = []
        for part in (msg.iter_parts() if msg.is_multipart() else [msg]):
            parts.append({
                'content_type': part.get_content_type(),
                'charset': part.get_content_charset(),
                'cte': str(part.get('Content-Transfer-Encoding', '')),
                'disposition': part.get_content_disposition(),
                'filename': part.get_filename(),
                'name': part.get_param('name'),
                'payload': base64.b64encode(part.get_payload(decode=True)).decode(),
                'defects': [repr(d) for d in part.defects],
            })
        sender = msg['From'].addresses
        info = {
            'mail_from': envelope.mail_from,
            'rcpt_tos': envelope.rcpt_tos,
            'helo': session.host_name,
            'tls': secure(server, session),
            'login': session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None,
            'from_count': len(sender),
            'from_name': sender[0].display_name,
            'from_addr': sender[0].addr_spec,
            'to': [a.addr_spec for a in msg['To'].addresses],
            'subject': str(msg['Subject']),
            'x_mailer': str(msg['X-Mailer']),
            'date': msg['Date'].datetime.timestamp(),
            'mime_version': str(msg['MIME-Version']),
            'content_type': msg.get_content_type(),
            'defects': [repr(d) for d in msg.defects],
            'parts': parts,
        }
        with open(os.path.join(out_dir, 'message.eml'), 'wb') as f:
            f.write(raw)
        with open(os.path.join(out_dir, 'message.tmp'), 'w') as f:
            json.dump(info, f)
        os.rename(os.path.join(out_dir, 'message.tmp'), os.path.join(out_dir, 'message.json'))
        return '250 2.0.0 Ok: queued'


options = {}
if mode != 'plain':
    cert, key, user, password = sys.argv[4:8]
    left_out = sys.argv[8:]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        login = auth_data.login.decode() if isinstance(auth_data, LoginPassword) else None
        record({'event': 'auth', 'mechanism': mechanism, 'login': login, 'ok': ok,
                'tls': secure(server, session)})
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    options = dict(authenticator=authenticator, auth_required=True,
                   auth_exclude_mechanism=left_out, server_hostname='localhost')
    if mode == 'starttls':
        options.update(tls_context=context, require_starttls=True, auth_require_tls=True)
    else:
        # aiosmtpd 1.4 takes only STARTTLS for encryption when it decides
        # whether to offer AUTH; here every byte is encrypted anyway.
        options.update(ssl_context=context, auth_require_tls=False)
        warnings.filterwarnings('ignore', message='Requiring AUTH while not requiring TLS')
        logging.getLogger('mail.log').setLevel(logging.ERROR)

controller = Controller(Handler(), hostname='127.0.0.1', port=port, **options)
controller.start()
print('ready', flush=True)
sys.stdin.read()
controller.stop()
