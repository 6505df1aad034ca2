// Talking to the service as any local program can, without a browser: a
// WebSocket client that sends whatever Origin and Host it likes and may stop
// reading, and plain HTTP requests.
import http from 'node:http';
import net from 'node:net';
import { randomBytes } from 'node:crypto';
import { inflateRawSync } from 'node:zlib';
import { WAIT_MS } from './lib.mjs';

// One WebSocket connection: the messages and the close code it received.
export class RawSocket {
  constructor(socket, head) {
    this.socket = socket;
    this.buffer = head;
    this.messages = [];
    this.fragments = [];  // of a message that came in parts
    this.closeCode = null;
    this.ended = false;
    this.waiters = [];
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.parse();
    });
    socket.on('close', () => {
      this.ended = true;
      this.wake();
    });
    socket.on('error', () => {});
    this.parse();
  }

  parse() {
    for (;;) {
      const b = this.buffer;
      if (b.length < 2) break;
      let length = b[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (b.length < 4) break;
        length = b.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (b.length < 10) break;
        length = Number(b.readBigUInt64BE(2));
        at = 10;
      }
      if (b.length < at + length) break;
      const final = (b[0] & 0x80) !== 0;
      const opcode = b[0] & 0x0f;
      const payload = b.subarray(at, at + length);
      if (opcode === 1 || opcode === 0) {
        this.fragments.push(Buffer.from(payload));
        if (final) this.messages.push(JSON.parse(Buffer.concat(this.fragments.splice(0)).toString('utf8')));
      }
      if (opcode === 8 && this.closeCode === null) {
        this.closeCode = payload.length >= 2 ? payload.readUInt16BE(0) : 1005;
        // The close is answered, as a WebSocket client does.
        this.socket.end(Buffer.from([0x88, 0x80, 0, 0, 0, 0]));
      }
      this.buffer = b.subarray(at + length);
    }
    this.wake();
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  send(message) {
    const payload = Buffer.from(JSON.stringify(message));
    const mask = randomBytes(4);
    let header;
    if (payload.length < 126) {
      header = Buffer.from([0x81, 0x80 | payload.length]);
    } else {
      header = Buffer.alloc(4);
      header[0] = 0x81;
      header[1] = 0x80 | 126;
      header.writeUInt16BE(payload.length, 2);
    }
    for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
    this.socket.write(Buffer.concat([header, mask, payload]));
  }

  // Resolves once test() holds, or throws after ms. what names what was
  // awaited (a function: called for the message then).
  async until(test, what, ms = WAIT_MS) {
    const deadline = Date.now() + ms;
    while (!test()) {
      if (Date.now() > deadline) {
        throw new Error(`no ${typeof what === 'function' ? what() : what} within ${ms} ms`);
      }
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 100);
      });
    }
  }

  // The latest message of a type.
  last(type) {
    return this.messages.findLast((m) => m.type === type);
  }

  close() {
    this.socket.destroy();
  }
}

// Asks base (http://HOST:PORT) for a WebSocket at path with the headers
// given. Resolves with { status, socket }: socket is a RawSocket when the
// service said 101.
export function upgrade(base, path, headers = {}) {
  const url = new URL(base);
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: url.hostname.replace(/^\[|\]$/g, ''),
      port: url.port,
      path,
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': randomBytes(16).toString('base64'),
        ...headers,
      },
    });
    req.on('upgrade', (res, socket, head) => resolve({ status: res.statusCode, socket: new RawSocket(socket, head) }));
    req.on('response', (res) => {
      res.resume();
      resolve({ status: res.statusCode, socket: null });
    });
    req.on('error', reject);
    req.setTimeout(WAIT_MS, () => req.destroy(new Error(`no answer to ${path}`)));
    req.end();
  });
}

// A page's live connection as the page's own script opens it.
export async function livePage(service, query) {
  const { status, socket } = await upgrade(service.base, `${service.keyed.slice(service.base.length)}/live?${new URLSearchParams(query)}`,
    { Origin: service.base });
  if (status !== 101) throw new Error(`the live connection was refused: HTTP ${status}`);
  return socket;
}

// One plain HTTP request; resolves with { status, headers, body (a Buffer) }.
export function request(base, path, { method = 'GET', headers = {}, body, agent } = {}) {
  const url = new URL(base);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: url.hostname.replace(/^\[|\]$/g, ''), port: url.port, path, method, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.setTimeout(WAIT_MS, () => req.destroy(new Error(`no answer to ${method} ${path}`)));
    req.end(body);
  });
}

// Bytes sent on one TCP connection, and everything that came back until the
// service closed it.
export function exchange(base, bytes) {
  const url = new URL(base);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(url.port), url.hostname.replace(/^\[|\]$/g, ''));
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => resolve(Buffer.concat(chunks)));
    socket.on('error', reject);
    socket.setTimeout(WAIT_MS, () => socket.destroy(new Error('the service did not close')));
    socket.write(bytes);
  });
}

// The content of one entry of a zip archive (stored or deflated).
export function zipEntry(archive, name) {
  for (let at = 0; at + 30 <= archive.length;) {
    if (archive.readUInt32LE(at) !== 0x04034b50) break;
    const method = archive.readUInt16LE(at + 8);
    const size = archive.readUInt32LE(at + 18);
    const nameLength = archive.readUInt16LE(at + 26);
    const extra = archive.readUInt16LE(at + 28);
    const start = at + 30 + nameLength + extra;
    const data = archive.subarray(start, start + size);
    if (archive.toString('utf8', at + 30, at + 30 + nameLength) === name) {
      return method === 8 ? inflateRawSync(data) : data;
    }
    at = start + size;
  }
  throw new Error(`no ${name} in the archive`);
}

// TCP connections that send nothing, held open until closed.
export async function idleConnections(base, n) {
  const url = new URL(base);
  const sockets = [];
  for (let i = 0; i < n; i++) {
    const socket = net.connect(Number(url.port), url.hostname);
    socket.on('error', () => {});
    await new Promise((resolve) => socket.once('connect', resolve));
    sockets.push(socket);
  }
  return sockets;
}
