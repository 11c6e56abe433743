// The Giro page: logs a user in through the Giro API and shows the overview
// of the turnover curves, the idle and rupture lists (sortable, paged) and a
// product's monthly history. It speaks only /api/giro/*; every text from the
// server reaches the page as text (textContent), never as markup.
(function () {
  "use strict";

  var CHAVE_SESSAO = "giro.sessao";
  var numero = new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 2 });
  var moeda = new Intl.NumberFormat("pt-BR", { style: "currency", currency: "BRL" });

  // The two lists: their route, columns (key, title, sort key or null, kind),
  // default sort and summary lines.
  var LISTAS = {
    parados: {
      rota: "/api/giro/parados",
      ordem: "valor_estoque",
      direcao: "desc",
      colunas: [
        ["cod_pro", "Código", "cod_pro", "texto"],
        ["produto", "Produto", "produto", "produto"],
        ["secao", "Seção", "secao", "texto"],
        ["curva", "Curva", "curva", "texto"],
        ["giro_30d", "Giro 30d", "giro_30d", "num"],
        ["estoque", "Estoque", "estoque", "num"],
        ["custo", "Custo", "custo", "moeda"],
        ["valor_estoque", "Valor em estoque", "valor_estoque", "moeda"],
        ["acao", "Ação", null, "acao"]
      ],
      totais: [
        ["parados", "Parados", "num"],
        ["muito_lentos", "Muito lentos", "num"],
        ["lentos", "Lentos", "num"],
        ["sem_venda_12m", "Sem venda em 12 meses", "num"],
        ["em_queda", "Em queda", "num"],
        ["unidades_paradas", "Unidades paradas", "num"],
        ["valor_total", "Valor total", "moeda"]
      ]
    },
    ruptura: {
      rota: "/api/giro/ruptura",
      ordem: "cobertura_dias",
      direcao: "asc",
      colunas: [
        ["cod_pro", "Código", "cod_pro", "texto"],
        ["produto", "Produto", "produto", "produto"],
        ["secao", "Seção", "secao", "texto"],
        ["curva", "Curva", "curva", "texto"],
        ["giro_30d", "Giro 30d", "giro_30d", "num"],
        ["estoque", "Estoque", "estoque", "num"],
        ["cobertura_dias", "Cobertura (dias)", "cobertura_dias", "num"],
        ["delta_minimo", "Delta mínimo", "delta_minimo", "num"],
        ["venda_30d", "Venda 30d", "venda_30d", "num"],
        ["situacao", "Situação", null, "situacao"]
      ],
      totais: [
        ["total_risco", "Em risco", "num"],
        ["em_ruptura", "Em ruptura", "num"],
        ["estoque_negativo", "Estoque negativo", "num"],
        ["cobertura_7d", "Cobertura até 7 dias", "num"],
        ["abaixo_minimo", "Abaixo do mínimo", "num"],
        ["sem_compra_90d", "Sem compra em 90 dias", "num"]
      ]
    }
  };

  var CLASSE_ETIQUETA = {
    "LIQUIDAR / DEVOLVER": "liquidar",
    "REVISAO DE SORTIMENTO": "revisao",
    "MONITORAR": "monitorar",
    "CRITICO": "critico",
    "URGENTE": "urgente",
    "RISCO": "risco"
  };

  var estado = {
    sessao: null,     // {token, nome}
    filial: 0,
    aba: "parados",
    ordem: {},        // per list: {chave, direcao}
    offset: 0,
    tamanho: 20,
    graficoCurvas: null,
    graficoMensal: null
  };

  function $(id) { return document.getElementById(id); }

  function texto(el, t) { el.textContent = t == null ? "" : String(t); }

  // ---- the API ------------------------------------------------------------------

  function FalhaSessao() {}

  // Calls the Giro API; resolves with the JSON answer. A 401 ends the
  // session and shows the login again.
  function api(caminho, opcoes) {
    opcoes = opcoes || {};
    var headers = { "Accept": "application/json" };
    if (opcoes.corpo !== undefined) headers["Content-Type"] = "application/json";
    if (estado.sessao) headers["Authorization"] = "Bearer " + estado.sessao.token;
    return fetch(caminho, {
      method: opcoes.corpo !== undefined ? "POST" : "GET",
      headers: headers,
      body: opcoes.corpo !== undefined ? JSON.stringify(opcoes.corpo) : undefined,
      credentials: "same-origin",
      cache: "no-store"
    }).then(function (r) {
      if (r.status === 401 && estado.sessao) {
        encerra("Sua sessão expirou. Entre novamente.");
        throw new FalhaSessao();
      }
      return r.json().then(function (j) {
        if (j && typeof j.ERRO === "string") throw new Error(j.ERRO);
        if (r.status !== 200 && j && typeof j.erro === "string") throw new Error(j.erro);
        if (r.status !== 200) throw new Error("HTTP " + r.status);
        return j;
      });
    });
  }

  function mostraErro(e) {
    if (e instanceof FalhaSessao) return;
    texto($("painel-erro"), e && e.message ? e.message : String(e));
  }

  // ---- login --------------------------------------------------------------------

  function entra(evento) {
    evento.preventDefault();
    texto($("login-erro"), "");
    $("login-entrar").disabled = true;
    api("/api/giro/auth/login", { corpo: { codigo: $("login-codigo").value, senha: $("login-senha").value } })
      .then(function (j) {
        if (!j.ok) throw new Error(j.erro || "Falha no login.");
        estado.sessao = { token: j.token, nome: j.nome };
        sessionStorage.setItem(CHAVE_SESSAO, JSON.stringify(estado.sessao));
        $("login-senha").value = "";
        abrePainel();
      })
      .catch(function (e) { texto($("login-erro"), e.message); })
      .then(function () { $("login-entrar").disabled = false; });
  }

  function encerra(mensagem) {
    estado.sessao = null;
    sessionStorage.removeItem(CHAVE_SESSAO);
    $("tela-painel").hidden = true;
    $("sessao").hidden = true;
    $("tela-login").hidden = false;
    texto($("login-erro"), mensagem || "");
    document.body.removeAttribute("data-overview");
    document.body.removeAttribute("data-lista");
  }

  function abrePainel() {
    $("tela-login").hidden = true;
    $("tela-painel").hidden = false;
    $("sessao").hidden = false;
    texto($("usuario"), estado.sessao.nome);
    texto($("painel-erro"), "");
    api("/api/giro/filiais").then(function (j) {
      var select = $("filial");
      select.textContent = "";
      var rede = document.createElement("option");
      rede.value = "0";
      rede.textContent = "Rede (consolidado)";
      select.appendChild(rede);
      (j.filiais || []).forEach(function (f) {
        var o = document.createElement("option");
        o.value = String(f.codigo);
        o.textContent = f.codigo + " – " + (f.fantasia || f.empresa);
        select.appendChild(o);
      });
      select.value = String(estado.filial);
      atualiza();
    }).catch(mostraErro);
  }

  // ---- overview -----------------------------------------------------------------

  function carregaVisao() {
    document.body.removeAttribute("data-overview");
    return api("/api/giro/overview?filial=" + estado.filial).then(function (j) {
      texto($("ov-total"), numero.format(j.total_produtos));
      var curvas = [j.curva_a, j.curva_b, j.curva_c, j.curva_d, j.curva_e];
      ["a", "b", "c", "d", "e"].forEach(function (c, i) { texto($("ov-" + c), numero.format(curvas[i])); });
      desenhaCurvas(curvas);
      document.body.setAttribute("data-overview", "pronto");
    });
  }

  function cor(nome) { return getComputedStyle(document.documentElement).getPropertyValue(nome).trim(); }

  function desenhaCurvas(curvas) {
    var dados = {
      labels: ["A", "B", "C", "D", "E"],
      datasets: [{
        label: "Produtos",
        data: curvas,
        backgroundColor: [cor("--a"), cor("--b"), cor("--c"), cor("--d"), cor("--e")]
      }]
    };
    if (estado.graficoCurvas) {
      estado.graficoCurvas.data = dados;
      estado.graficoCurvas.update();
      return;
    }
    estado.graficoCurvas = new Chart($("grafico-curvas"), {
      type: "bar",
      data: dados,
      options: {
        animation: false,
        maintainAspectRatio: false,
        plugins: { legend: { display: false } },
        scales: { y: { beginAtZero: true, ticks: { precision: 0 } } }
      }
    });
  }

  // ---- the lists ----------------------------------------------------------------

  function ordemAtual() {
    var l = LISTAS[estado.aba];
    if (!estado.ordem[estado.aba]) estado.ordem[estado.aba] = { chave: l.ordem, direcao: l.direcao };
    return estado.ordem[estado.aba];
  }

  function formata(valor, tipo) {
    if (valor == null) return "";
    if (tipo === "num") return numero.format(valor);
    if (tipo === "moeda") return moeda.format(valor);
    return String(valor);
  }

  function carregaLista() {
    var l = LISTAS[estado.aba];
    var o = ordemAtual();
    document.body.removeAttribute("data-lista");
    var q = "?filial=" + estado.filial + "&limit=" + estado.tamanho + "&offset=" + estado.offset +
            "&order_by=" + encodeURIComponent(o.chave) + "&order_dir=" + o.direcao;
    return api(l.rota + q).then(function (j) {
      desenhaCabecalho(l, o);
      desenhaTotais(l, j.totais || {});
      desenhaLinhas(l, j.dados || []);
      var pagina = Math.floor(estado.offset / estado.tamanho) + 1;
      texto($("pag-info"), "Página " + pagina);
      $("pag-anterior").disabled = estado.offset === 0;
      $("pag-proxima").disabled = (j.Count || 0) < estado.tamanho;
      document.body.setAttribute("data-lista", estado.aba);
    });
  }

  function desenhaCabecalho(l, o) {
    var tr = document.querySelector("#tabela thead tr");
    tr.textContent = "";
    l.colunas.forEach(function (c) {
      var th = document.createElement("th");
      th.textContent = c[1];
      if (c[3] === "num" || c[3] === "moeda") th.className = "num";
      if (c[2]) {
        th.classList.add("ordenavel");
        th.dataset.ordem = c[2];
        var seta = document.createElement("span");
        seta.className = "seta";
        seta.textContent = o.chave === c[2] ? (o.direcao === "asc" ? "▲" : "▼") : "";
        th.appendChild(seta);
        th.addEventListener("click", function () { ordena(c[2]); });
      }
      tr.appendChild(th);
    });
  }

  function desenhaTotais(l, totais) {
    var div = $("totais");
    div.textContent = "";
    l.totais.forEach(function (t) {
      var span = document.createElement("span");
      span.appendChild(document.createTextNode(t[1] + ": "));
      var b = document.createElement("b");
      b.textContent = formata(totais[t[0]], t[2]);
      span.appendChild(b);
      div.appendChild(span);
    });
  }

  function desenhaLinhas(l, dados) {
    var tbody = document.querySelector("#tabela tbody");
    tbody.textContent = "";
    if (!dados.length) {
      var tr = document.createElement("tr");
      var td = document.createElement("td");
      td.colSpan = l.colunas.length;
      td.textContent = "Nenhum produto nesta página.";
      tr.appendChild(td);
      tbody.appendChild(tr);
      return;
    }
    dados.forEach(function (linha) {
      var tr = document.createElement("tr");
      tr.dataset.id = String(linha.id_dadospro);
      l.colunas.forEach(function (c) {
        var td = document.createElement("td");
        var v = linha[c[0]];
        if (c[3] === "acao" || c[3] === "situacao") {
          var s = document.createElement("span");
          s.className = "etiqueta " + (CLASSE_ETIQUETA[v] || "");
          s.textContent = v == null ? "" : String(v);
          td.appendChild(s);
        } else {
          td.textContent = formata(v, c[3]);
          if (c[3] === "num" || c[3] === "moeda") td.className = "num";
          if (c[3] === "produto") td.className = "produto";
        }
        tr.appendChild(td);
      });
      tr.addEventListener("click", function () {
        Array.prototype.forEach.call(tbody.children, function (r) { r.classList.remove("selecionado"); });
        tr.classList.add("selecionado");
        carregaDetalhe(linha.id_dadospro, linha.produto).catch(mostraErro);
      });
      tbody.appendChild(tr);
    });
  }

  function ordena(chave) {
    var o = ordemAtual();
    if (o.chave === chave) o.direcao = o.direcao === "asc" ? "desc" : "asc";
    else { o.chave = chave; o.direcao = chave === "produto" || chave === "cod_pro" ? "asc" : "desc"; }
    estado.offset = 0;
    carregaLista().catch(mostraErro);
  }

  // ---- a product's monthly history ----------------------------------------------

  // "DD/MM/YYYY[ hh:nn:ss]" -> a sortable "YYYY-MM-DD"
  function chaveData(t) {
    var m = /^(\d{2})\/(\d{2})\/(\d{4})/.exec(t || "");
    return m ? m[3] + "-" + m[2] + "-" + m[1] : "";
  }

  var SERIES = [
    ["qtd_venda", "Vendas (unidades)", "bar"],
    ["estoque_final", "Estoque no fim do mês", "line"],
    ["giro", "Giro", "line"]
  ];

  function carregaDetalhe(id, nome) {
    document.body.removeAttribute("data-detalhe");
    return api("/api/giro/produto-detalhe?filial=" + estado.filial + "&id_dadospro=" + id).then(function (j) {
      var meses = (j.mensal || []).slice().sort(function (a, b) {
        return chaveData(a.mes_ref) < chaveData(b.mes_ref) ? -1 : 1;
      });
      $("detalhe").hidden = false;
      texto($("detalhe-titulo"), "Histórico mensal — " + (nome || ("produto " + id)));
      $("detalhe-vazio").hidden = meses.length > 0;
      var rotulos = meses.map(function (m) { return (m.mes_ref || "").slice(3); });
      var cores = [cor("--marca"), cor("--d"), cor("--a")];
      var datasets = [];
      SERIES.forEach(function (s, i) {
        if (!meses.length || typeof meses[0][s[0]] !== "number") return;
        datasets.push({
          type: s[2],
          label: s[1],
          data: meses.map(function (m) { return m[s[0]]; }),
          backgroundColor: cores[i],
          borderColor: cores[i],
          order: s[2] === "bar" ? 1 : 0,  // the lines over the bars
          yAxisID: i === 0 ? "y" : "y2"
        });
      });
      if (estado.graficoMensal) estado.graficoMensal.destroy();
      estado.graficoMensal = new Chart($("grafico-mensal"), {
        data: { labels: rotulos, datasets: datasets },
        options: {
          animation: false,
          maintainAspectRatio: false,
          scales: {
            y: { beginAtZero: true, position: "left" },
            y2: { beginAtZero: true, position: "right", grid: { drawOnChartArea: false } }
          }
        }
      });
      document.body.setAttribute("data-detalhe", String(meses.length));
      $("detalhe").scrollIntoView({ block: "nearest" });
    });
  }

  // ---- wiring -------------------------------------------------------------------

  function atualiza() {
    texto($("painel-erro"), "");
    $("detalhe").hidden = true;
    Promise.all([carregaVisao(), carregaLista()]).catch(mostraErro);
  }

  document.addEventListener("DOMContentLoaded", function () {
    $("form-login").addEventListener("submit", entra);
    $("sair").addEventListener("click", function () { encerra(""); });
    $("filial").addEventListener("change", function () {
      estado.filial = parseInt(this.value, 10) || 0;
      estado.offset = 0;
      atualiza();
    });
    Array.prototype.forEach.call(document.querySelectorAll(".aba"), function (b) {
      b.addEventListener("click", function () {
        Array.prototype.forEach.call(document.querySelectorAll(".aba"), function (x) { x.classList.remove("ativa"); });
        b.classList.add("ativa");
        estado.aba = b.dataset.aba;
        estado.offset = 0;
        $("detalhe").hidden = true;
        carregaLista().catch(mostraErro);
      });
    });
    $("pag-anterior").addEventListener("click", function () {
      estado.offset = Math.max(0, estado.offset - estado.tamanho);
      carregaLista().catch(mostraErro);
    });
    $("pag-proxima").addEventListener("click", function () {
      estado.offset += estado.tamanho;
      carregaLista().catch(mostraErro);
    });
    $("pag-tamanho").addEventListener("change", function () {
      estado.tamanho = parseInt(this.value, 10) || 20;
      estado.offset = 0;
      carregaLista().catch(mostraErro);
    });
    $("detalhe-fechar").addEventListener("click", function () { $("detalhe").hidden = true; });

    try {
      estado.sessao = JSON.parse(sessionStorage.getItem(CHAVE_SESSAO) || "null");
    } catch (e) {
      estado.sessao = null;
    }
    if (estado.sessao && estado.sessao.token) abrePainel();
  });
})();
