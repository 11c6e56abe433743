#!/usr/bin/env python3
"""The Giro page in a real browser (headless Chromium driven through
chromedriver's WebDriver protocol, plain HTTP from the standard library).

Builds a database from the schema and seed scripts of tests/fixtures (as the
demo does), starts MVC_TESSARO on it in a throw-away folder with the page
beside it, opens http://127.0.0.1:<token port>/giro/, logs in as user 1, and
checks what the page rendered: the overview figures of the chain (read from
the page), a drawn chart of the curves, the idle list sorted by a click on a
column, and a product's monthly history drawn as a chart. With --screenshot
it saves a picture of the page.

  giro_page.py --exe build/src/MVC_TESSARO --cifra build/src/tessaro-cifra
               [--screenshot docs/giro.png]

Exit status 0: passed; 1: failed (a missing chromium or chromedriver too: the
test machines install both); 77: skipped, only when chromium or chromedriver is
missing and TESSARO_SKIP_BROWSER=1 asks for it.
"""
import argparse
import base64
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class Falha(Exception):
    pass


def porta_livre(pares=False):
    """A free TCP port on 127.0.0.1 (with pares: one whose next port is free too)."""
    for _ in range(50):
        a = socket.socket()
        a.bind(("127.0.0.1", 0))
        porta = a.getsockname()[1]
        if not pares:
            a.close()
            return porta
        b = socket.socket()
        try:
            b.bind(("127.0.0.1", porta + 1))
            return porta
        except OSError:
            continue
        finally:
            a.close()
            b.close()
    raise Falha("sem porta livre")


def escoa(processo):
    """Keeps reading the process's output in the background (so that it never
    blocks on a full pipe); returns the list the lines go to."""
    linhas = []

    def le():
        for linha in processo.stdout:
            linhas.append(linha.decode("utf-8", "replace"))

    threading.Thread(target=le, daemon=True).start()
    return linhas


def espera_linha(processo, trecho, prazo):
    """Reads the process's output until a line holds `trecho` (or the deadline)."""
    fim = time.monotonic() + prazo
    visto = []
    while True:
        resta = fim - time.monotonic()
        if resta <= 0:
            raise Falha("sem '%s' em %d s: %s" % (trecho, prazo, "".join(visto)[-2000:]))
        prontos, _, _ = select.select([processo.stdout], [], [], resta)
        if not prontos:
            continue
        linha = processo.stdout.readline()
        if not linha:
            raise Falha("o processo terminou: %s" % "".join(visto)[-2000:])
        texto = linha.decode("utf-8", "replace")
        visto.append(texto)
        if trecho in texto:
            return


class WebDriver:
    def __init__(self, porta):
        self.base = "http://127.0.0.1:%d" % porta
        self.sessao = None

    def chama(self, metodo, caminho, corpo=None):
        dados = None if corpo is None else json.dumps(corpo).encode()
        req = urllib.request.Request(self.base + caminho, data=dados, method=metodo,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read().decode())["value"]
        except urllib.error.HTTPError as e:
            raise Falha("WebDriver %s %s: %s" % (metodo, caminho, e.read().decode()[:1000]))

    def abre(self, perfil, largura, altura):
        opcoes = {"binary": shutil.which("chromium"),
                  "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                           "--hide-scrollbars", "--user-data-dir=" + perfil,
                           "--window-size=%d,%d" % (largura, altura), "--lang=pt-BR"]}
        v = self.chama("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome", "goog:chromeOptions": opcoes}}})
        self.sessao = "/session/" + v["sessionId"]
        self.chama("POST", self.sessao + "/timeouts", {"script": 20000, "implicit": 0})

    def fecha(self):
        if self.sessao:
            try:
                self.chama("DELETE", self.sessao)
            except Exception:
                pass

    def vai(self, url):
        self.chama("POST", self.sessao + "/url", {"url": url})

    def elemento(self, css):
        return self.chama("POST", self.sessao + "/element", {"using": "css selector", "value": css})[ELEMENT]

    def digita(self, css, texto):
        self.chama("POST", self.sessao + "/element/%s/value" % self.elemento(css), {"text": texto})

    def clica(self, css):
        self.chama("POST", self.sessao + "/element/%s/click" % self.elemento(css), {})

    def script(self, codigo, *args):
        return self.chama("POST", self.sessao + "/execute/sync", {"script": codigo, "args": list(args)})

    def espera_atributo(self, nome, valor):
        """Waits (script timeout) until <body> has the attribute with this value."""
        codigo = """
          const [nome, valor, pronto] = arguments;
          const ok = () => document.body && document.body.getAttribute(nome) === valor;
          if (ok()) return pronto(true);
          const obs = new MutationObserver(() => { if (ok()) { obs.disconnect(); pronto(true); } });
          obs.observe(document.documentElement, {attributes: true, subtree: true, childList: true});
        """
        self.chama("POST", self.sessao + "/execute/async", {"script": codigo, "args": [nome, valor]})

    def foto(self):
        return base64.b64decode(self.chama("GET", self.sessao + "/screenshot"))


def texto_de(wd, css):
    return wd.script("return document.querySelector(arguments[0]).textContent.trim();", css)


def pixels_desenhados(wd, canvas_id):
    return wd.script("""
      const c = document.getElementById(arguments[0]);
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) n++;
      return n;""", canvas_id)


def confere(condicao, mensagem):
    if not condicao:
        raise Falha(mensagem)


def prepara_servidor(trabalho, exe, cifra):
    """The executable, the page and a fresh database in `trabalho`; the INI files."""
    shutil.copy2(exe, os.path.join(trabalho, "MVC_TESSARO"))
    shutil.copytree(os.path.join(os.path.dirname(exe), "www"), os.path.join(trabalho, "www"))
    banco = os.path.join(trabalho, "demo.fdb")
    scripts = sorted(os.path.join(ROOT, "tests/fixtures/schema", f)
                     for f in os.listdir(os.path.join(ROOT, "tests/fixtures/schema")) if f.endswith(".sql"))
    scripts += sorted(os.path.join(ROOT, "tests/fixtures/seed", f)
                      for f in os.listdir(os.path.join(ROOT, "tests/fixtures/seed")) if f.endswith(".sql"))
    subprocess.run([os.path.join(ROOT, "scripts/create-db"), banco] + scripts, check=True)

    def cifrado(t):
        return subprocess.run([cifra, "C", t], check=True, capture_output=True, text=True).stdout.strip()

    porta = porta_livre(pares=True)
    ini = {
        "path.ini": "[PASTA]\r\nPASTATRABALHO2=%s\r\n[user_name]\r\nuser_name=%s\r\n[password]\r\npassword=%s\r\n"
                    % (banco, cifrado("SYSDBA"), cifrado("masterkey")),
        "API_TESSARO.INI": "[API]\r\nUSUARIO=tessaro\r\nSENHA=tessaro\r\nPORTA=%d\r\nUTILIZA_SSL=N\r\n"
                           "LOG_COMPLETO=0\r\nLIMIT_PADRAO=100\r\nEND_POINT_SQL=N\r\nCAPTURA_FIXTURES=N\r\n" % porta,
        "API_TESSARO_HTTP.INI": "[API_HTTP]\r\nAPI_HTTP=S\r\nUSUARIO_API=tessaro\r\nSENHA_API_HTTP=%s\r\n"
                                % cifrado("tessaro"),
        "Config.ini": "[AGILIZAR_ORCA]\r\nCLIENTE_PADRAO=1\r\nCLIENTE_FILIAL=1\r\nPLANO_PADRAO=1\r\n"
                      "VENDEDOR_PADRAO=1\r\n",
    }
    for nome, conteudo in ini.items():
        with open(os.path.join(trabalho, nome), "w", newline="") as f:
            f.write(conteudo)
    return porta + 1


def percorre_pagina(wd, url, foto):
    wd.vai(url)
    wd.digita("#login-codigo", "1")
    wd.digita("#login-senha", "adm#2025")
    wd.clica("#login-entrar")
    wd.espera_atributo("data-overview", "pronto")
    wd.espera_atributo("data-lista", "parados")

    # The overview of the chain (branch 0's rows), as the page shows it.
    figuras = {k: texto_de(wd, "#ov-" + k) for k in ("total", "a", "b", "c", "d", "e")}
    confere(figuras == {"total": "20", "a": "5", "b": "3", "c": "3", "d": "2", "e": "6"},
            "visão geral: %s" % figuras)
    confere(texto_de(wd, "#usuario") == "ADMINISTRADOR", "usuário: " + texto_de(wd, "#usuario"))
    dados = wd.script("const g = Chart.getChart('grafico-curvas'); return g ? g.data.datasets[0].data : null;")
    confere(dados == [5, 3, 3, 2, 6], "gráfico das curvas: %s" % dados)
    confere(pixels_desenhados(wd, "grafico-curvas") > 500, "o gráfico das curvas não foi desenhado")

    # The idle list, by stock value; then sorted by product name with a click.
    ids = wd.script("return [...document.querySelectorAll('#tabela tbody tr')].map(r => r.dataset.id);")
    confere(ids == ["8503", "8502", "8501", "8590", "8590", "8504"], "parados: %s" % ids)
    confere(texto_de(wd, "#tabela tbody tr:nth-child(3) td:last-child") == "LIQUIDAR / DEVOLVER",
            "ação do terceiro produto")
    wd.clica("#tabela th[data-ordem='produto']")
    wd.espera_atributo("data-lista", "parados")
    primeiro = texto_de(wd, "#tabela tbody tr:first-child td.produto")
    confere(primeiro == "ARRUELA LISA 1/4\" GALVANIZADA", "parados por produto: " + primeiro)
    confere(wd.script("return document.getElementById('pag-proxima').disabled;"), "uma página só")

    # The rupture list, and the cement's monthly history as a chart.
    wd.clica(".aba[data-aba='ruptura']")
    wd.espera_atributo("data-lista", "ruptura")
    situacoes = wd.script("return [...document.querySelectorAll('#tabela tbody .etiqueta')].map(e => e.textContent);")
    confere(situacoes == ["CRITICO", "CRITICO", "URGENTE", "RISCO"], "ruptura: %s" % situacoes)
    wd.clica("#tabela tbody tr[data-id='8511']")
    wd.espera_atributo("data-detalhe", "5")
    serie = wd.script("return Chart.getChart('grafico-mensal').data.datasets[0].data;")
    confere(serie == [310, 280, 395, 452.5, 480], "histórico mensal: %s" % serie)
    confere(pixels_desenhados(wd, "grafico-mensal") > 500, "o gráfico mensal não foi desenhado")
    if foto:
        wd.script("document.querySelector('.rolagem').scrollLeft = 0; window.scrollTo(0, 0);")
        with open(foto, "wb") as f:
            f.write(wd.foto())


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--cifra", required=True)
    p.add_argument("--screenshot")
    a = p.parse_args()
    faltam = [nome for nome in ("chromium", "chromedriver") if not shutil.which(nome)]
    if faltam:
        if os.environ.get("TESSARO_SKIP_BROWSER") == "1":
            print("%s missing: skipped (TESSARO_SKIP_BROWSER=1)" % " and ".join(faltam))
            return 77
        print("giro page: FAILED: %s missing (scripts/install-deps installs them; "
              "TESSARO_SKIP_BROWSER=1 skips this test)" % " and ".join(faltam))
        return 1

    trabalho = tempfile.mkdtemp(prefix="giro_browser_")
    servidor = driver = None
    wd = None
    log_servidor = []
    try:
        porta = prepara_servidor(trabalho, os.path.abspath(a.exe), os.path.abspath(a.cifra))
        servidor = subprocess.Popen([os.path.join(trabalho, "MVC_TESSARO"), "DEBUG"], cwd=trabalho,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        espera_linha(servidor, "HTTP interno ativo na porta %d" % porta, 60)
        log_servidor = escoa(servidor)
        porta_driver = porta_livre()
        driver = subprocess.Popen(["chromedriver", "--port=%d" % porta_driver], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        espera_linha(driver, "started successfully", 30)
        escoa(driver)
        wd = WebDriver(porta_driver)
        wd.abre(os.path.join(trabalho, "perfil"), 1280, 1320)
        percorre_pagina(wd, "http://127.0.0.1:%d/giro/" % porta, a.screenshot and os.path.abspath(a.screenshot))
        print("giro page: ok")
        return 0
    except Falha as e:
        print("giro page: FAILED: %s" % e)
        print("".join(log_servidor[-40:]))
        return 1
    finally:
        if wd:
            wd.fecha()
        for proc in (driver, servidor):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    proc.kill()
        shutil.rmtree(trabalho, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
