// The panel's virtual display through websockify, which serves this page
// and takes the WebSocket on the same address. The password goes only into
// the VNC handshake: never into the address, where history and the server's
// log would keep it.
import RFB from './core/rfb.js';

const screen = document.getElementById('screen');
const login = document.getElementById('login');
const asking = document.getElementById('ask');
const field = document.getElementById('password');
const status = document.getElementById('status');
const socket = new URL('websockify', window.location.href);
socket.protocol = window.location.protocol === 'https:' ? 'wss:' : 'ws:';

let rfb = null;
let refused = false;

function show(state, text) {
    document.body.dataset.state = state;
    status.textContent = text;
}

function ask() {
    login.hidden = false;
    asking.hidden = false;
    field.value = '';
    field.focus();
}

function connect() {
    refused = false;
    rfb = new RFB(screen, socket.href, { shared: true });
    // The panel fills the page, whatever the browser window's size.
    rfb.scaleViewport = true;
    rfb.resizeSession = false;
    // The panel's flat colours and small numbers, sharp: at noVNC's default
    // quality the server's JPEG blurs a gray lamp by a tenth either way.
    rfb.qualityLevel = 9;
    rfb.addEventListener('credentialsrequired', () => {
        if (document.body.dataset.state !== 'refused')
            show('asking', '');
        ask();
    });
    rfb.addEventListener('securityfailure', (event) => {
        refused = true;
        // The field comes back once the server asks again.
        login.hidden = false;
        asking.hidden = true;
        show('refused', 'Refused: ' + (event.detail.reason || 'wrong password'));
    });
    rfb.addEventListener('connect', () => {
        login.hidden = true;
        show('connected', '');
    });
    rfb.addEventListener('disconnect', () => {
        rfb = null;
        // The server drops a refused handshake: a new one for the next try.
        if (refused) {
            connect();
            return;
        }
        login.hidden = false;
        asking.hidden = true;
        show('disconnected', 'The panel is no longer served (its run has ended).');
    });
}

login.addEventListener('submit', (event) => {
    event.preventDefault();
    login.hidden = true;
    show('checking', '');
    if (rfb)
        rfb.sendCredentials({ password: field.value });
    field.value = '';
});

connect();
